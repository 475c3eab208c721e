// The engine's per-frame tick and its travel to a URL over fakes of the strings, maps,
// URLs, casts and logs and an engine, client, viewport, levels, file manager,
// configuration and devices whose slots record.
#include <cstring>
#include <cwctype>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <array>
#include <utility>
#include <string>

#include "runtime/instructions.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

using Args = std::vector<uint32_t>;
using Calls = std::vector<std::pair<std::string, Args>>;

// Addresses in the guest's memory: the routine under test, an empty text and four float constants.
// SetUp gives the constants 0.0625, 1.5, 90.25 and 7.75, which binary floats hold exactly, so the
// doubles the tests compute with them start without rounding error.
constexpr uint32_t kTick = 0x9b8e0, kEmpty = 0x2298a8;
constexpr uint32_t kK0 = 0x22a038, kK1 = 0x22f1d4, kK2 = 0x23e390, kK3 = 0x245000;

// The fakes record stack arguments as 32-bit words, so an expected float has to be compared by its
// bits. memcpy reads those bits without breaking the aliasing rules.
uint32_t Word(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// SetUp builds a small object graph in guest memory and puts fakes behind the addresses and
// virtual slots the tick calls. Tick then runs the routine, the fakes append to calls and states
// in call order, and a test reads those back together with the guest words the routine changed.
// Some fakes do real work on strings, because the routine goes on to use their output.
struct TickTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWideText(kEmpty, u"");
        WriteWideText(0x24aa90, u"*same*");
        WriteWideText(0x24aa04, u"?state=");
        WriteWideText(0x24a9c0, u"open %s");
        WriteWideText(0x448a30, u"pending text");
        WriteWords(0x296190, {0x10600D02});
        WriteWords(0x296198, {0x10600D06});
        // 0xFFFFFFFF means that no command is pending; the routine puts the same value back once
        // it has run one.
        WriteWords(0x297ed4, {0xFFFFFFFF});
        WriteWords(0x448b30, {0x5157});
        WriteWords(0x2c5180, {0});
        // The frame counter takes two words. The low one starts at its maximum, so a single
        // counted frame must carry: the pair goes from 0xFFFFFFFF, 0x41 to 0, 0x42.
        WriteWords(0x296430, {0xFFFFFFFF, 0x41});
        WriteFloat(kK0, 0.0625f);
        WriteFloat(kK1, 1.5f);
        WriteFloat(kK2, 90.25f);
        WriteFloat(kK3, 7.75f);
        const uint32_t name = AllocData(64);
        WriteWideText(name, u"travel.sav");
        WriteWords(0x297ed8, {name});
        engine = Object({{39, 0}, {47, 19}, {51, 3}}, 240, "engine");
        // Slot 39 returns a floating-point number, which the guest expects on the FPU stack and
        // not in eax, so the entry made by Object is replaced with a raw fake. That fake has no
        // Stdcall wrapper around it and must pop its own return address, hence the 4 added to esp.
        WriteWords(ReadGuestU32(engine) + 4 * 39, {FakeAt([this](GuestContext* c) {
                       calls.push_back({"engine.39", {}});
                       guest::FpuPush(c, rate);
                       c->esp += 4;
                   })});
        // The command interface lies inside the engine: its virtual table at +40, this = engine + 40.
        const uint32_t commands_table = AllocData(16);
        WriteWords(engine + 40, {commands_table});
        WriteWords(commands_table, {FakeAt(Stdcall(2, [this](GuestContext* c, const Args& a) {
                       calls.push_back({"commands.0", a});
                       NoteState(c, "commands.0");
                       // ecx is kept because the routine must pass the address of the inner
                       // interface, engine + 40, as this; passing the engine itself would show
                       // here.
                       commands_this = c->ecx;
                       return 1u;
                   }))});
        level = Level("level");
        entry = Level("entry");
        // The current level lies at +104 and the entry level at +108. They are two different
        // objects here, so their ticks can be told apart by name.
        WriteWords(engine + 104, {level, entry});
        view_actor = NewObject(2800);
        WriteWords(view_actor + 508, {level});
        viewport = Object({{27, 1}}, 256, "viewport");
        WriteWords(viewport + 48, {view_actor});
        client = Object({{26, 1}}, 256, "client");
        const uint32_t viewports = AllocData(16);
        WriteWords(viewports, {viewport});
        // The client holds a pointer to its viewport array at +44 and the count at +48. Setting
        // the count to zero is enough to make a client without viewports.
        WriteWords(client + 44, {viewports, 1});
        // With K1 at 1.5 a rate of 30 has a period of 0.05, so the usual test delta of 0.02 sets
        // neither frame-rate bit in the world actor.
        WriteFloat(client + 196, 30.0f);
        WriteWords(engine + 64, {client});
        delta_device = Object({{1, 0}}, 16, "delta_device");
        WriteWords(0x2c5160, {delta_device});
        files = Object({{18, 2}, {1, 3}}, 16, "files");
        WriteWords(0x2961a4, {files});
        // The file manager's slot 18 answers with the text travel.sav, which is why that name
        // turns up after ?state= in the expected commands.
        results["files.18"] = name;
        writer = Object({{0, 1}}, 16, "writer");
        results["files.1"] = writer;
        // The fakes look up results, world and the other members when they are called, not when
        // they are registered, so tests may still change these after SetUp.
        Fakes();
    }
    // The engine, its levels, client, viewport and actors are engine objects: the object
    // allocator hands each one out zero-filled under its class's defaults, so the fields a
    // test leaves unset are zero as in the game.
    uint32_t NewObject(uint32_t size, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        // Default arguments are evaluated where the function is called, so the file and line
        // handed to the allocator are those of the caller of NewObject and not of this line.
        return AllocZeroedData(size, file, line);
    }
    // Builds an object whose first word points to its own virtual table. Each pair in slots gives
    // a slot index and the number of stack words its fake takes off; a wrong count would leave the
    // guest's stack unbalanced. The table has 256 bytes, so indexes must stay below 64. Calls are
    // recorded as name.slot, for example engine.47, without the this pointer.
    uint32_t Object(std::vector<std::pair<uint32_t, int>> slots, uint32_t size, std::string name) {
        const uint32_t object = NewObject(size), vtable = AllocData(256);
        WriteWords(object, {vtable});
        for (const auto& [slot, count] : slots) {
            const std::string id = name + "." + std::to_string(slot);
            WriteWords(vtable + 4 * slot, {FakeAt(Stdcall(count, [this, id](GuestContext* c, const Args& a) {
                           calls.push_back({id, a});
                           NoteState(c, id);
                           // The result is read by name at the time of the call, and a name
                           // without an entry yields 0, so a slot answers null or false until a
                           // test gives it a value.
                           return results[id];
                       }))});
        }
        return object;
    }
    // A level with slot 96 and a world actor as its only actor.
    uint32_t Level(std::string name) {
        // Slot index 24 is byte offset 96 in the table. The actor list is a pointer at +40 with
        // its count at +44, and the world actor is made large enough for its travel fields, which
        // reach +1752.
        const uint32_t l = Object({{24, 2}}, 256, name), w = NewObject(1800), actors = AllocData(64);
        WriteWords(actors, {w});
        WriteWords(l + 40, {actors, 1});
        // The fake at 0x5bb00 answers from this map, so a level handed to it must have been made
        // by Level; at() throws for another address.
        world[l] = w;
        return l;
    }
    // Writes a guest string of three words: the data pointer and twice the length including the
    // terminator. The text a.map takes 12 bytes and gives {data, 6, 6}. An empty text is three
    // zero words with no data, the form in which the tests expect an emptied string. New text gets
    // a fresh buffer, so pointers recorded earlier still read the old text.
    void SetString(uint32_t s, const std::u16string& text) {
        if (text.empty()) {
            WriteWords(s, {0, 0, 0});
            return;
        }
        const uint32_t data = AllocData(2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(data, text);
        const uint32_t n = static_cast<uint32_t>(text.size()) + 1;
        WriteWords(s, {data, n, n});
    }
    // Emptiness is decided by the count at +4, so the data pointer of an empty string is not
    // followed.
    std::u16string String(uint32_t s) { return ReadGuestU32(s + 4) == 0 ? u"" : ReadWideText(ReadGuestU32(s)); }
    // Puts a named, recording fake at a function's address. For a thiscall the recorded arguments
    // begin with ecx, while f gets the stack arguments alone: the first stack word is a[0] inside
    // f but ArgsOf(id)[1] in a test. Virtual slots are recorded without this, so their indexes are
    // not shifted.
    void Record(uint32_t address, std::string id, int count, bool thiscall,
                std::function<uint32_t(GuestContext*, const Args&)> f = {}) {
        Fake(address, (thiscall ? Stdcall : Cdecl)(count, [this, id, thiscall, f](GuestContext* c, const Args& a) {
                 Args all = a;
                 if (thiscall) all.insert(all.begin(), c->ecx);
                 calls.push_back({id, all});
                 // Recorded before f runs, so the state noted is the one the caller had set when
                 // it made the call.
                 NoteState(c, id);
                 return f ? f(c, a) : results[id];
             }));
    }
    void Fakes() {
        Record(0x2f910, "logf", 3, false, [this](GuestContext*, const Args& a) {
            // The message with the frame's delta is kept out of logged, so a test can compare the
            // whole list with the messages it expects. The call itself is still in calls.
            if (a[1] != 0x24a988) logged.push_back(ReadWideText(a[1]));
            return 0u;
        });
        Record(0x2f8b0, "logf_event", 4, false);
        Record(0x4a810, "request_exit", 1, false);
        Record(0x35fc0, "natives_check", 0, false);
        Record(0x14250, "mem_cache_tick", 0, true);
        Record(0x96850, "purge", 0, true);
        // Maps a level to its world actor and is left out of calls and states, so tests that list
        // calls need not account for it.
        Fake(0x5bb00, Stdcall(0, [this](GuestContext* c, const Args&) { return world.at(c->ecx); }));
        // Compares without regard to case but reports just equal (0) or different (1), with no
        // order. This is what lets *SAME* match *same* in the tests.
        Record(0x13660, "compare", 2, false, [this](GuestContext*, const Args& a) {
            std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
            for (auto* t : {&x, &y})
                for (char16_t& ch : *t) ch = static_cast<char16_t>(std::towlower(ch));
            return x == y ? 0u : 1u;
        });
        Record(0x114a0, "construct_text", 1, true, [this](GuestContext* c, const Args& a) {
            SetString(c->ecx, ReadWideText(a[0]));
            return c->ecx;
        });
        Record(0x15770, "assign_text", 1, true, [this](GuestContext* c, const Args& a) {
            SetString(c->ecx, ReadWideText(a[0]));
            return c->ecx;
        });
        // The source is read in full before the target is written, so assigning a string to itself
        // keeps its text.
        Record(0x948f0, "assign", 1, true, [this](GuestContext* c, const Args& a) {
            SetString(c->ecx, String(a[0]));
            return c->ecx;
        });
        // The result string's address is the first stack argument, as for a function that returns
        // an object by value, and it comes back in eax. The left operand is this and stays
        // unchanged.
        Record(0x239f0, "concat_text", 2, true, [this](GuestContext* c, const Args& a) {
            SetString(a[0], String(c->ecx) + ReadWideText(a[1]));
            return a[0];
        });
        // Searches with case, unlike the compare fake, and returns the character index or
        // 0xFFFFFFFF when the text is absent.
        Record(0x21f90, "find", 2, true, [this](GuestContext* c, const Args& a) {
            const size_t at = String(c->ecx).find(ReadWideText(a[0]));
            return at == std::u16string::npos ? 0xFFFFFFFFu : static_cast<uint32_t>(at);
        });
        Record(0x12000, "destroy", 0, true);
        // A marker word comes first and the string lies at +4, which is the offset
        // write_properties appends to.
        Record(0x12050, "box", 1, true, [this](GuestContext* c, const Args& a) {
            WriteWords(c->ecx, {0xB0C5});
            SetString(c->ecx + 4, ReadWideText(a[0]));
            return c->ecx;
        });
        // Each object's "properties" are its name word appended to the box's string.
        Record(0x945c0, "write_properties", 2, false, [this](GuestContext*, const Args& a) {
            SetString(a[0] + 4, String(a[0] + 4) + u"<" + std::u16string(1, char16_t(ReadGuestU32(a[1] + 600))) + u">");
            return 0u;
        });
        // An object passes this cast when its word at +700 is 3428. Objects start zero-filled, so
        // the world actor fails it unless a test says otherwise.
        Record(0x53b90, "cast3428", 1, false, [this](GuestContext*, const Args& a) {
            return ReadGuestU32(a[0] + 700) == 3428 ? a[0] : 0u;
        });
        Record(0x953e0, "cast296", 1, false, [this](GuestContext*, const Args& a) {
            return ReadGuestU32(a[0] + 8) == 296 ? a[0] : 0u;
        });
        // Pairs are appended in call order under the address of the map. A key set twice would
        // therefore appear twice and not be hidden by the later value.
        Record(0x98600, "map_set", 2, true, [this](GuestContext* c, const Args& a) {
            saved[c->ecx].push_back({ReadWideText(a[0]), ReadWideText(a[1])});
            return 0u;
        });
        Record(0x9b890, "map_construct", 0, true);
        Record(0x9b750, "map_destroy", 0, true);
        Record(0x9b6e0, "map_copy", 1, true);
        Record(0x9b710, "map_archive", 2, false);
        // A URL takes 68 bytes, or 17 words, so the word written at +64 is its last one. When the
        // URL is passed by value this word arrives as argument 16, which shows that the parsed
        // object was copied to its end.
        Record(0x110650, "url_parse", 3, true, [this](GuestContext* c, const Args& a) {
            parsed = ReadWideText(a[1]);
            WriteGuestU32(c->ecx + 64, 0x7A11D);  // the parsed URL's valid word
            return c->ecx;
        });
        // %s replaced by the argument.
        Record(0x138d0, "format", 3, false, [this](GuestContext*, const Args& a) {
            std::u16string f = ReadWideText(a[1]);
            f.replace(f.find(u"%s"), 2, ReadWideText(a[2]));
            WriteWideText(a[0], f);
            return static_cast<uint32_t>(f.size());
        });
    }
    // The caller's try state (its word at ebp-4) at each call, for the states the game's
    // exception tables rely on.
    void NoteState(GuestContext* c, const std::string& id) {
        states.push_back({id, static_cast<int32_t>(ReadGuestU32(c->ebp - 4))});
        last_ebp = c->ebp;
    }
    // Fills the stack below the caller's frame with a distinctive word, so that a local the
    // routine should have set and did not shows.
    void DirtyStack() {
        for (uint32_t at = kStackTop - 0x3000; at < kStackTop - 0x20; at += 4) WriteGuestU32(at, 0xD1D1D1D1);
    }
    // Gives one state for each call of the fake, in call order, so comparing the list also checks
    // how often the fake was called.
    std::vector<int32_t> StatesOf(const std::string& id) {
        std::vector<int32_t> at;
        for (const auto& [name, state] : states)
            if (name == id) at.push_back(state);
        return at;
    }
    bool Called(const std::string& id) {
        for (const auto& c : calls)
            if (c.first == id) return true;
        return false;
    }
    // The last call with this name, for fakes such as destroy that run several times in one test.
    // Like ArgsOf it gives an empty list when there was no call, so comparing is fine but indexing
    // presumes that the call took place.
    Args LastArgsOf(const std::string& id) {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->first == id) return it->second;
        return {};
    }
    Args ArgsOf(const std::string& id) {
        for (const auto& c : calls)
            if (c.first == id) return c.second;
        return {};
    }
    void Tick(float dt) { CallThiscall(kTick, engine, {Word(dt)}); }
    // Reads the engine's current level afresh, so the answer changes when a test or the routine
    // replaces it. It cannot be used while that level is null.
    uint32_t World() { return world.at(ReadGuestU32(engine + 104)); }

    uint32_t engine = 0, commands_this = 0, level = 0, entry = 0, view_actor = 0, viewport = 0, client = 0,
             delta_device = 0, files = 0, writer = 0;
    double rate = 0.0625;  // K0: the raw delta
    std::map<uint32_t, uint32_t> world;
    std::map<std::string, uint32_t> results;
    std::map<uint32_t, std::vector<std::pair<std::u16string, std::u16string>>> saved;
    std::vector<std::u16string> logged;
    std::u16string parsed;
    Calls calls;
    // One entry per recorded call, holding the caller's try state. Clearing calls does not clear
    // it; tests that compare states over several ticks clear it themselves.
    std::vector<std::pair<std::string, int32_t>> states;
    uint32_t last_ebp = 0;  // the frame of the routine under test at the last fake's call
};

TEST_F(TickTest, AClientWithoutViewportsAsksToExitBeforeAnyTick) {
    WriteWords(client + 48, {0});
    // The text at this address is written here because the logf fake reads the format it is given,
    // and the test compares it.
    WriteWideText(0x24aac4, u"no viewports");
    Tick(0.02f);
    EXPECT_EQ(logged, std::vector<std::u16string>{u"no viewports"});
    EXPECT_EQ(ArgsOf("request_exit"), Args{0});
    EXPECT_FALSE(Called("natives_check"));
    EXPECT_FALSE(Called("level.24"));
}

// Covers a frame with no client: both levels still tick with the raw delta, while the viewport
// does not and the world's rate bits stay 0. The client's cycle counter at +88 starts as 0x5555 to
// show that it is reset to 0 and not left stale.
TEST_F(TickTest, WithoutAClientTheLevelsTickAndTheFrameIsCountedAcrossTheWord) {
    WriteWords(engine + 64, {0});
    WriteWords(engine + 88, {0x5555});
    Tick(0.02f);
    EXPECT_EQ(ArgsOf("level.24"), (Args{2, Word(0.02f)}));
    EXPECT_EQ(ArgsOf("entry.24"), (Args{2, Word(0.02f)}));
    EXPECT_EQ(ArgsOf("mem_cache_tick"), Args{0x3855d0});
    EXPECT_TRUE(Called("purge"));
    EXPECT_FALSE(Called("viewport.27"));
    EXPECT_EQ(ReadGuestU32(World() + 1616), 0u);
    const double wide = 0.02f;
    uint64_t bits;
    std::memcpy(&bits, &wide, 8);
    // A float passed to a variadic function travels as a double and takes two stack words. The
    // fake records three words in all, so just the low half of the double is compared.
    EXPECT_EQ(ArgsOf("logf"), (Args{delta_device, 0x24a988, static_cast<uint32_t>(bits)}));
    EXPECT_TRUE(Called("delta_device.1"));
    // Statistics off: every counter is its stop's -34.
    EXPECT_EQ(ReadGuestU32(engine + 84), static_cast<uint32_t>(-34));
    EXPECT_EQ(ReadGuestU32(engine + 80), static_cast<uint32_t>(-34));
    EXPECT_EQ(ReadGuestU32(engine + 88), 0u);
    EXPECT_EQ(ReadGuestU32(0x296430), 0u);
    EXPECT_EQ(ReadGuestU32(0x296434), 0x42u);
    EXPECT_EQ(ReadGuestU32(last_ebp - 20), engine);  // the frame keeps E at ebp-20
}

// With statistics on, a fake clock that moves 100 per reading makes each measured span a known
// number. The levels and the client take 100 each and the whole call 500, from 1100 to 1600, and
// the routine takes 34 off each span, leaving 66, 66 and 466.
TEST_F(TickTest, CycleCountersMeasureTheLevelsTheClientAndTheWholeCall) {
    WriteWords(0x2c5180, {1});
    // Static, so the lambda can use it without a capture. It is set apart from its declaration so
    // that a repeated run of the test starts from 1000 again.
    static uint64_t clock;
    clock = 1000;
    GuestTimestampOverride = [] { return clock += 100; };
    Tick(0.02f);
    // The override is global to the tests, so it is taken back before the checks; a later test
    // would otherwise read this clock.
    GuestTimestampOverride = nullptr;
    // Readings 1100 (start), 1200/1300 (levels), 1400/1500 (client), 1600 (whole).
    EXPECT_EQ(ReadGuestU32(engine + 84), 100u - 34);
    EXPECT_EQ(ReadGuestU32(engine + 88), 100u - 34);
    EXPECT_EQ(ReadGuestU32(engine + 80), 500u - 34);
    EXPECT_EQ(ArgsOf("client.26"), Args{Word(0.02f)});
}

// The current level's delta is the smaller of the frame's delta and K1 divided by the rate from
// slot 39. At rate 6 the period is 1.5 / 6 = 0.25, which replaces 0.5; at rate 2 it is 0.75 and
// the raw 0.5 stays. The entry level gets the raw delta in each row.
TEST_F(TickTest, TheLevelDeltaIsTheRatesPeriodOnlyWhenShorter) {
    struct Row {
        double rate;
        float dt, expected;
    };
    const Row rows[] = {
        {0.0625, 0.5f, 0.5f},                                  // K0: the raw delta
        {6.0, 0.5f, static_cast<float>(1.5 / 6.0)},            // period shorter
        {3.0, 0.5f, static_cast<float>(1.5 / 3.0)},            // period equal
        {2.0, 0.5f, 0.5f},                                     // period longer
        {7.0, 0.3f, static_cast<float>(1.5 / double(7.0f))}};  // rounded through f32
    for (const Row& row : rows) {
        calls.clear();
        rate = row.rate;
        Tick(row.dt);
        EXPECT_EQ(ArgsOf("level.24"), (Args{2, Word(row.expected)})) << row.rate;
        EXPECT_EQ(ArgsOf("entry.24"), (Args{2, Word(row.dt)})) << row.rate;
    }
}

// Recomputes two bits of the world's word at +1616 for twelve chosen cases and then for random
// ones. Bit 0x20 is set when the delta is longer than the period of the client's rate, and bit
// 0x40 tests the rate less K3 in the same way. The seed is fixed so that a failure can be
// repeated.
TEST_F(TickTest, FrameRateBitsFollowTheClampedRates) {
    std::mt19937 random(158);
    std::uniform_real_distribution<float> any(-5.0f, 120.0f);
    // The clamps' edges, then deltas exactly at a period (K1 / 1.5, K1 / 3, K1 / (10.75 - K3))
    // and one step above it, and a rate above K2 with a delta between the periods of K2 and
    // of the rate itself (so a larger bound shows).
    const std::pair<float, float> edges[] = {{1.5f, 0.02f},  {1.49f, 0.02f},        {90.25f, 0.02f},
                                             {90.26f, 0.02f}, {9.25f, 0.02f},       {98.0f, 0.02f},
                                             {0.0f, 0.02f},   {1.49f, 1.0f},        {3.0f, 0.5f},
                                             {10.75f, 0.5f},  {3.0f, 0.50000006f}, {100.0f, 0.016f}};
    constexpr int kEdges = sizeof(edges) / sizeof(edges[0]);
    for (int i = 0; i < 400; ++i) {
        const float client_rate = i < kEdges ? edges[i].first : any(random);
        const float dt = i < kEdges ? edges[i].second : std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
        WriteFloat(client + 196, client_rate);
        // Written anew for each case because the tick changes it. The pattern has 0x20 set and
        // 0x40 clear, so the test sees one bit being cleared, the other being set and the rest of
        // the word being kept.
        WriteWords(World() + 1616, {0xA5A5A5A5});
        Tick(dt);
        const double k1 = ReadGuest<float>(kK1), k2 = ReadGuest<float>(kK2), k3 = ReadGuest<float>(kK3);
        // The rate is clamped to K1 and K2 before it divides, which also rules out zero and
        // negative rates. The comparison is strict: at rate 3 the period is 0.5, so a delta of 0.5
        // leaves the bit clear and 0.50000006 sets it. Rate 100 is held at 90.25, a period of
        // about 0.0166, so a delta of 0.016 stays below it; unclamped, the period would be 0.015.
        auto bit = [&](double n) {
            if (n < k1) n = k1;
            else if (n >= k2) n = k2;
            return dt > k1 / n;
        };
        const uint32_t expected = (0xA5A5A5A5 & ~0x60u) | (bit(client_rate) ? 0x20 : 0) |
                                  (bit(double(client_rate) - k3) ? 0x40 : 0);
        ASSERT_EQ(ReadGuestU32(World() + 1616), expected) << client_rate << " " << dt;
    }
}

// The view actor's level is ticked even though it is neither the current nor the entry level. In
// the second frame the word 8 at the actor's +2716 keeps the viewport from ticking.
TEST_F(TickTest, TheViewportAndTheViewActorsOwnLevelTick) {
    const uint32_t other = Level("other");
    WriteWords(view_actor + 508, {other});
    Tick(0.02f);
    EXPECT_EQ(ArgsOf("viewport.27"), Args{1});
    EXPECT_EQ(ArgsOf("other.24"), (Args{2, Word(0.02f)}));
    calls.clear();
    WriteWords(view_actor + 2716, {8});
    Tick(0.02f);
    EXPECT_FALSE(Called("viewport.27"));
}

// The command number goes to slot 51 along with the word at 0x448b30 and the address of the
// pending text. Resetting the number to 0xFFFFFFFF is what keeps the next frame from running it
// again.
TEST_F(TickTest, APendingCommandRunsOnceAndIsCleared) {
    WriteWords(0x297ed4, {12});
    Tick(0.02f);
    EXPECT_EQ(ArgsOf("engine.51"), (Args{12, 0x5157, 0x448a30}));
    EXPECT_EQ(ReadGuestU32(0x297ed4), 0xFFFFFFFFu);
}

// The text at +1736 of the world actor asks for a travel and the float at +1752 holds it back.
// Frames that are still counting down go on as usual; the frame that reaches K0 travels through
// slot 47 and then leaves early, without the client's tick, the purge or a step of the frame
// counter.
TEST_F(TickTest, AWorldActorsTravelWaitsForItsCountdown) {
    const uint32_t w = World();
    SetString(w + 1736, u"next.map");
    WriteFloat(w + 1752, 0.1f);
    Tick(0.03f);  // 0.07 > K0: counted down only
    EXPECT_EQ(ReadGuestU32(w + 1752), Word(0.1f - 0.03f));
    EXPECT_FALSE(Called("engine.47"));
    EXPECT_TRUE(Called("client.26"));
    calls.clear();
    DirtyStack();
    Tick(0.0075f);  // 0.0625 = K0: travels
    EXPECT_EQ(parsed, u"next.map");
    const Args travel = ArgsOf("engine.47");
    // Nineteen words: 17 for the URL passed by value, then the map's address and the address of
    // the error string.
    ASSERT_EQ(travel.size(), 19u);
    const Args parse = ArgsOf("url_parse");
    // Recorded index 0 is this, so index 1 is the base URL inside the engine, index 2 the text and
    // index 3 the travel type.
    EXPECT_EQ(parse[1], engine + 112);
    EXPECT_EQ(parse[3], 2u);
    EXPECT_EQ(travel[17], ArgsOf("map_construct")[0]);   // M100
    // The URL goes by value: the one parsed in place, whose address ebp-24 keeps.
    EXPECT_EQ(travel[16], 0x7A11Du);
    EXPECT_EQ(ReadGuestU32(last_ebp - 24), parse[0]);
    // Err is S40, made empty before the travel and destroyed after it.
    EXPECT_EQ(travel[18], last_ebp - 40);
    // The string can still be read after the routine has returned because the destroy fake records
    // its call and changes no memory. DirtyStack makes these zeros meaningful: an uninitialised
    // local would show 0xD1D1D1D1.
    EXPECT_EQ((Args{ReadGuestU32(travel[18]), ReadGuestU32(travel[18] + 4), ReadGuestU32(travel[18] + 8)}),
              (Args{0, 0, 0}));
    EXPECT_EQ(LastArgsOf("destroy"), Args{travel[18]});
    EXPECT_EQ(String(w + 1736), u"");
    EXPECT_FALSE(Called("map_copy"));
    EXPECT_FALSE(Called("client.26"));
    EXPECT_FALSE(Called("purge"));
    EXPECT_EQ(ReadGuestU32(0x296430), 0u);  // one frame counted before, none now
    EXPECT_EQ(ArgsOf("map_destroy"), ArgsOf("map_construct"));
}

// The word at +1748 asks for the actors' texts to be saved before the travel. Each saved actor
// gives one pair: its key from the object at +1720, and the properties of the actor followed by
// those of the objects chained at +532. The expected <a><x><y> fixes that order. Actor b has
// nothing at +2480 and is left out.
TEST_F(TickTest, ATravellingWorldSavesItsActorsTexts) {
    const uint32_t w = World();
    SetString(w + 1736, u"next.map");
    WriteWords(w + 1748, {1});
    // Actors: the world (not actor3428_b), one with a chain of two linked objects and an
    // object296_a, one without its +2480 object.
    auto actor = [&](char16_t id, uint32_t object2480) {
        const uint32_t a = NewObject(2600), keyholder = NewObject(1100);
        WriteWords(a + 700, {3428});
        WriteWords(a + 600, {id});
        WriteWords(a + 2480, {object2480});
        SetString(keyholder + 1080, std::u16string(u"key") + id);
        WriteWords(a + 1720, {keyholder});
        return a;
    };
    const uint32_t holder = NewObject(256);
    WriteWords(holder + 8, {296});
    SetString(holder + 184, u"held");
    const uint32_t a = actor('a', holder), b = actor('b', 0), x = NewObject(700), y = NewObject(700);
    WriteWords(x + 600, {'x'});
    WriteWords(y + 600, {'y'});
    WriteWords(a + 532, {x});
    WriteWords(x + 532, {y});
    const uint32_t actors = AllocData(16);
    WriteWords(actors, {w, a, b});
    WriteWords(level + 40, {actors, 3});
    WriteWords(2480, {0x0BAD0BAD});  // what a failed cast's +2480 would read: the world is skipped
    Tick(0.5f);
    const uint32_t map = ArgsOf("map_construct")[0];
    EXPECT_EQ(ArgsOf("map_copy"), (Args{map, level + 216}));
    using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;
    EXPECT_EQ(saved[map], (Pairs{{u"keya", u"<a><x><y>"}}));
    // The holder passes the 296 cast, so the routine empties its text at +184 after saving.
    EXPECT_EQ(String(holder + 184), u"");
}

// The special text matches without regard to case and stands for staying on the level: the level's
// own texts at +216 are copied, and no actor is cast or boxed even though saving was asked for.
TEST_F(TickTest, TheSameLevelTextCopiesTheLevelsTextsOnly) {
    SetString(World() + 1736, u"*SAME*");
    WriteWords(World() + 1748, {1});
    Tick(0.5f);
    EXPECT_EQ(ArgsOf("map_copy"), (Args{ArgsOf("map_construct")[0], level + 216}));
    EXPECT_FALSE(Called("cast3428"));
    // The viewport's travel text likewise, even when its actor's state is asked for.
    calls.clear();
    SetString(viewport + 184, u"*same*");
    WriteWords(viewport + 196, {1});
    // The first tick emptied the world actor's text, so this frame gets past that travel and
    // reaches the viewport's.
    Tick(0.02f);
    EXPECT_EQ(ArgsOf("map_copy"), (Args{ArgsOf("map_construct")[0], level + 216}));
    EXPECT_FALSE(Called("box"));
    EXPECT_EQ(ReadWideText(ArgsOf("commands.0")[0]), u"open *same*?state=travel.sav");
}

// A viewport's travel does not go through slot 47. The routine saves the view actor's texts in a
// map, writes the map to a state file and hands the command interface an open command that names
// the file. The view actor is saved here without the 3428 mark the level's actors need.
TEST_F(TickTest, AViewportsTravelTextRunsAsACommandWithAStateFile) {
    SetString(viewport + 184, u"town.map");
    WriteWords(viewport + 196, {1});
    const uint32_t keyholder = NewObject(1100);
    SetString(keyholder + 1080, u"hero");
    WriteWords(view_actor + 1720, {keyholder});
    WriteWords(view_actor + 600, {'h'});
    Tick(0.02f);
    const uint32_t map = ArgsOf("map_construct")[0];
    using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;
    EXPECT_EQ(saved[map], (Pairs{{u"hero", u"<h>"}}));
    EXPECT_EQ(ArgsOf("files.18"), (Args{ReadGuestU32(0x297ed8), 2}));
    EXPECT_EQ(ArgsOf("files.1")[1], 0u);
    EXPECT_EQ(ArgsOf("files.1")[2], 0x10600D06u);
    // The map is written through the object the file manager returned, and that object is then
    // released through its slot 0 with the argument 1.
    EXPECT_EQ(ArgsOf("map_archive"), (Args{writer, map}));
    EXPECT_EQ(ArgsOf("writer.0"), Args{1});
    const Args command = ArgsOf("commands.0");
    ASSERT_EQ(command.size(), 2u);
    EXPECT_EQ(commands_this, engine + 40);
    EXPECT_EQ(ReadWideText(command[0]), u"open town.map?state=travel.sav");
    EXPECT_EQ(command[1], 0x10600D02u);
    EXPECT_EQ(String(viewport + 184), u"");
    // As with the world's travel, the frame ends here without the client's tick.
    EXPECT_FALSE(Called("client.26"));
    EXPECT_FALSE(Called("engine.47"));
}

// The two ways to a command without an added file name: the text already has ?state=, so no file
// is attempted, or the file cannot be opened, which is logged and the travel goes on without it.
// In both cases the text is cleared, so the next frame does not repeat the command.
TEST_F(TickTest, AViewportsTravelTextRunsWithoutAStateFileWhenNoneIsNeededOrMade) {
    struct Row {
        std::u16string text;
        uint32_t writer;
        std::u16string command;
        bool file_logged;
    };
    const Row rows[] = {{u"a.map?state=x", 1, u"open a.map?state=x", false},
                        {u"b.map", 0, u"open b.map", true}};
    for (const Row& row : rows) {
        calls.clear();
        results["files.1"] = row.writer ? writer : 0;
        SetString(viewport + 184, row.text);
        Tick(0.02f);
        EXPECT_EQ(ReadWideText(ArgsOf("commands.0")[0]), row.command);
        EXPECT_EQ(Called("logf_event"), row.file_logged);
        if (row.file_logged) EXPECT_EQ(ArgsOf("logf_event")[1], 760u);
        EXPECT_EQ(Called("files.18"), row.file_logged);
        EXPECT_FALSE(Called("map_archive"));
        EXPECT_EQ(String(viewport + 184), u"");
    }
}

TEST_F(TickTest, ACommandLongerThanItsBufferIsNotRun) {
    for (size_t length : {499u, 500u}) {  // "open " + text + "?state=": 511 fits, 512 does not
        calls.clear();
        // The text carries ?state= itself, so nothing is appended and the command's length depends
        // on the loop alone: 5 + 499 + 7 = 511 characters, which with the terminator fill 512.
        SetString(viewport + 184, std::u16string(length, u'q') + u"?state=");
        Tick(0.02f);
        EXPECT_EQ(Called("commands.0"), length == 499) << length;
        // The text is cleared even when the command was too long to run, so the same travel is not
        // tried again in the next frame.
        EXPECT_EQ(String(viewport + 184), u"");
    }
}

// The rows cover the ways in which the current, entry and view levels can coincide. The entry
// level and the view actor's level are skipped when they are the current one, but not compared
// with each other: when the view actor stands in the entry level, that level ticks twice. With no
// current level, the view actor's level still ticks.
TEST_F(TickTest, OtherLevelsTickWithTheRawDeltaWhenTheyAreNotTheCurrentLevel) {
    const uint32_t other = Level("other");
    struct Row {
        uint32_t current, entry_slot, view_level;
        int level_ticks, entry_ticks, other_ticks;
    };
    const Row rows[] = {{level, entry, level, 1, 1, 0}, {level, level, level, 1, 0, 0},
                        {level, 0, other, 1, 0, 1},     {level, entry, entry, 1, 2, 0},
                        {0, entry, level, 1, 1, 0}};
    for (const Row& row : rows) {
        calls.clear();
        WriteWords(engine + 104, {row.current, row.entry_slot});
        WriteWords(view_actor + 508, {row.view_level});
        rate = 6.0;  // the current level's delta K1 / 6 differs from the raw one
        Tick(0.5f);
        int ticks[3] = {};
        for (const auto& [id, args] : calls) {
            const int at = id == "level.24" ? 0 : id == "entry.24" ? 1 : id == "other.24" ? 2 : -1;
            if (at < 0) continue;
            ++ticks[at];
            const bool current = (at == 0 ? level : at == 1 ? entry : other) == row.current;
            // At rate 6 the current level gets 1.5 / 6 = 0.25 while the other levels get 0.5, so a
            // tick sent down the wrong path shows in the argument as well as in the count.
            EXPECT_EQ(args, (Args{2, Word(current ? static_cast<float>(1.5 / 6.0) : 0.5f)})) << id;
        }
        EXPECT_EQ(ticks[0], row.level_ticks) << row.current << " " << row.entry_slot << " " << row.view_level;
        EXPECT_EQ(ticks[1], row.entry_ticks) << row.current << " " << row.entry_slot << " " << row.view_level;
        EXPECT_EQ(ticks[2], row.other_ticks) << row.current << " " << row.entry_slot << " " << row.view_level;
    }
}

// A view actor outside every level has no level to tick: the guest calls through the
// virtual table of address 0, which stops the program here.
TEST_F(TickTest, AViewActorWithoutALevelStopsTheProgram) {
    WriteWords(view_actor + 508, {0});
    // The death test runs the tick in a child process, so the parent's fixture survives. The
    // pattern requires the routine's address and the reason in the message, so a crash elsewhere
    // does not pass.
    EXPECT_DEATH(Tick(0.02f), "009B8E0 cannot go on: .*view actor");
}

// The state word at each call, as the game's exception tables expect it: the world
// actor's travel (with a saved actor), the viewport's travel text (with a state file) and
// the plain frame.
TEST_F(TickTest, TryStatesFollowTheFramesSteps) {
    using States = std::vector<int32_t>;
    const uint32_t w = World();
    SetString(w + 1736, u"next.map");
    WriteWords(w + 1748, {1});
    const uint32_t a = NewObject(2600), keyholder = NewObject(1100), holder = NewObject(256);
    WriteWords(a + 700, {3428});
    WriteWords(a + 600, {'a'});
    WriteWords(a + 2480, {holder});
    WriteWords(holder + 8, {296});
    SetString(keyholder + 1080, u"keya");
    WriteWords(a + 1720, {keyholder});
    const uint32_t actors = AllocData(16);
    WriteWords(actors, {w, a});
    WriteWords(level + 40, {actors, 2});
    WriteWords(0x297ed4, {12});
    Tick(0.5f);
    // Each list holds the states of successive calls of that fake. For example, assign_text runs
    // in state 7, where the holder's text is cleared, and in state 8, where the world's is. An
    // exception thrown during a call is unwound by this state, so a wrong number would destroy the
    // wrong locals.
    const std::pair<std::string, States> world_travel[] = {
        {"natives_check", {-1}}, {"mem_cache_tick", {-1}}, {"level.24", {1}},   {"viewport.27", {1}},
        {"engine.51", {3}},      {"compare", {5, 6}},      {"map_construct", {5}}, {"map_copy", {6}},
        {"cast3428", {6, 6}},    {"box", {6}},             {"write_properties", {7}}, {"map_set", {7}},
        {"cast296", {7}},        {"assign_text", {7, 8}},  {"destroy", {6, 6}},  {"logf", {6}},
        {"url_parse", {8}},      {"engine.47", {8}},       {"map_destroy", {5}}};
    for (const auto& [id, expected] : world_travel) EXPECT_EQ(StatesOf(id), expected) << "world travel: " << id;

    states.clear();
    SetString(viewport + 184, u"town.map");
    WriteWords(viewport + 196, {1});
    WriteWords(view_actor + 1720, {keyholder});
    Tick(0.02f);
    const std::pair<std::string, States> viewport_travel[] = {
        {"compare", {5, 10, 11}}, {"map_construct", {10}},  {"logf", {11}},         {"box", {11}},
        {"write_properties", {12}}, {"map_set", {12}},      {"find", {13}},         {"files.18", {13}},
        {"construct_text", {13}}, {"files.1", {14}},        {"map_archive", {14}},  {"writer.0", {14}},
        {"concat_text", {14, 15}}, {"assign", {16}},        {"destroy", {11, 15, 13, 13, 11}},
        {"format", {13}},         {"commands.0", {13}},     {"assign_text", {13}},  {"map_destroy", {10}}};
    for (const auto& [id, expected] : viewport_travel) EXPECT_EQ(StatesOf(id), expected) << "viewport: " << id;

    // The first tick used up the world's travel text and the second the viewport's, so this third
    // tick is an ordinary frame. The order of the three parts matters.
    states.clear();
    Tick(0.02f);
    const std::pair<std::string, States> plain[] = {
        {"compare", {5, 10}}, {"client.26", {18}}, {"purge", {0}}, {"delta_device.1", {0}}};
    for (const auto& [id, expected] : plain) EXPECT_EQ(StatesOf(id), expected) << "plain: " << id;
}

// The travel over the same fakes, with URLs whose fakes read everything from the map text
// at +28: "proto:" a foreign protocol, "//" a host, "?key" options, "!!" unparsable.
constexpr uint32_t kTravel = 0x9c2d0, kTravelUrlAt = GuestFixture::kStackTop - 76, kStaticMap = 0x448b44;

struct TravelTest : TickTest {
    void SetUp() override {
        // The base set-up has to come first: it creates the engine and file objects whose slots
        // are replaced below, and it registers simpler url_parse and format fakes that this
        // fixture registers again.
        TickTest::SetUp();
        const std::pair<uint32_t, std::u16string> texts[] = {
            {0x24ad8c, u".sav"},     {0x24ad10, u"tmap="},   {0x24ac60, u"return"}, {0x24ac54, u"home"},
            {0x24ac4c, u"bck"},     {0x24ac10, u"same"},    {0x24ac30, u"%s-%d"}};
        for (const auto& [at, text] : texts) WriteWideText(at, text);
        // Bit 0 of this word tells whether the static map has been built. The other bits start as
        // 0xF0 so that a test can see them kept when the flag is set.
        WriteWords(0x448b58, {0xF0});
        WriteWords(0x2c5130, {0});
        config = Object({{3, 4}}, 16, "config");
        WriteWords(0x2c2f00, {config});
        // Re-registers the function already behind slot 3, at byte 12 of the table, and leaves the
        // slot's word alone; ReplaceSlot instead writes a new function into the table. An empty
        // config_text means that the key is missing: the fake returns 0 and leaves the output
        // string untouched.
        Fake(ReadGuestU32(ReadGuestU32(config) + 12), Stdcall(4, [this](GuestContext* c, const Args& a) {
                 calls.push_back({"config.3", a});
                 NoteState(c, "config.3");
                 if (config_text.empty()) return 0u;
                 SetString(a[2], config_text);
                 return 1u;
             }));
        level_list = NewObject(64);
        SetString(level_list + 48, u"list");
        WriteWords(0x2c2f10, {level_list});
        WriteWords(0x296194, {0x10600D04});
        WriteWords(engine + 216, {0});
        ReplaceSlot(engine, 48, 4, "engine.48", [this](GuestContext*, const Args& a) {
            // The map text is copied during the call because the URL may be changed or destroyed
            // before the test looks at it.
            loaded_map = MapText(a[0]);
            return load_result;
        });
        ReplaceSlot(engine, 54, 0, "engine.54");
        SetString(engine + 112 + 28, u"current.map");
        // Returns the guest address of the match, not an index. Characters take two bytes, hence
        // the doubling, and 0 means not found.
        Record(0x13620, "find_substring", 2, false, [this](GuestContext*, const Args& a) {
            const size_t at = ReadWideText(a[0]).find(ReadWideText(a[1]));
            return at == std::u16string::npos ? 0u : a[0] + 2 * static_cast<uint32_t>(at);
        });
        Record(0x13610, "wcs_length", 1, false, [this](GuestContext*, const Args& a) {
            return static_cast<uint32_t>(ReadWideText(a[0]).size());
        });
        Record(0x13670, "wcs_copy", 2, false, [this](GuestContext*, const Args& a) {
            WriteWideText(a[0], ReadWideText(a[1]));
            return a[0];
        });
        // An option has to match as a whole, without regard to case, so ?RETURN answers to return
        // but ?tmap=t does not answer to tmap=.
        Record(0x10fe40, "has_option", 1, true, [this](GuestContext* c, const Args& a) {
            return Options(c->ecx).count(Lower(ReadWideText(a[0]))) ? 1u : 0u;
        });
        // Returns a pointer into the URL's own text, just past the key. In a.map?tmap=t the
        // question mark is character 5 and the key has 5 characters, so the pointer is at
        // character 11, the t. Without a match the caller's default comes back.
        Record(0x10ff00, "get_option", 2, true, [this](GuestContext* c, const Args& a) {
            const std::u16string map = MapText(c->ecx), key = ReadWideText(a[0]);
            const size_t at = map.find(u"?" + key);
            return at == std::u16string::npos ? a[1] : ReadGuestU32(c->ecx + 28) + 2 * uint32_t(at + 1 + key.size());
        });
        Record(0x10fca0, "is_local", 0, true, [this](GuestContext* c, const Args&) {
            const std::u16string map = MapText(c->ecx);
            return map.find(u":") == std::u16string::npos && map.find(u"//") == std::u16string::npos ? 1u : 0u;
        });
        Record(0x10fc00, "is_default_protocol", 0, true, [this](GuestContext* c, const Args&) {
            return MapText(c->ecx).find(u":") == std::u16string::npos ? 1u : 0u;
        });
        // The url: prefix shows in the expected texts whether a message was built from this
        // conversion or from the raw map text.
        Record(0x110020, "url_to_text", 2, true, [this](GuestContext* c, const Args& a) {
            SetString(a[0], u"url:" + MapText(c->ecx));
            return a[0];
        });
        Record(0x110650, "url_parse", 3, true, [this](GuestContext* c, const Args& a) {
            // All 17 words are cleared first, so nothing of an older URL, such as its portal,
            // survives a parse.
            for (uint32_t i = 0; i < 68; i += 4) WriteGuestU32(c->ecx + i, 0);
            const std::u16string text = ReadWideText(a[1]);
            SetString(c->ecx + 28, text);
            WriteGuestU32(c->ecx + 64, text.find(u"!!") == std::u16string::npos ? 1u : 0u);
            return c->ecx;
        });
        // Copies the words as they are, so both URLs then share one text buffer. This works here
        // because the url_destroy fake frees nothing.
        Record(0x98800, "url_assign", 1, true, [this](GuestContext* c, const Args& a) {
            for (uint32_t i = 0; i < 68; i += 4) WriteGuestU32(c->ecx + i, ReadGuestU32(a[0] + i));
            return c->ecx;
        });
        Record(0x924a0, "url_destroy", 0, true);
        Record(0x18df37, "atexit", 1, false);
        Record(0x318d0, "localize", 3, false, [this](GuestContext*, const Args& a) {
            const uint32_t text = AllocData(64);
            WriteWideText(text, u"L" + std::u16string(1, char16_t(a[0] & 0xFFFF)) + u":%s");
            return text;
        });
        Record(0x31d70, "printf", 3, false, [this](GuestContext*, const Args& a) {
            std::u16string f = ReadWideText(a[1]);
            f.replace(f.find(u"%s"), 2, ReadWideText(a[2]));
            SetString(a[0], f);
            return a[0];
        });
        Record(0x38ae0, "rehash", 0, true);
        Record(0x421f0, "package_reset", 3, false);
        Record(0x4b140, "noop", 3, false, [this](GuestContext*, const Args& a) {
            noop_text = ReadWideText(a[0]);
            return 0u;
        });
        Record(0x956c0, "set_up_viewports", 4, false);
        Record(0x98690, "pairs_empty", 1, true);
        Record(0x997d0, "serialize", 2, false);
        // Takes the place of the three-argument version, since %s-%d needs a number as well. The
        // number is read as signed, so 0xFFFFFFFF would print as -1.
        Record(0x138d0, "format", 4, false, [this](GuestContext*, const Args& a) {
            std::u16string f = ReadWideText(a[1]);
            f.replace(f.find(u"%s"), 2, ReadWideText(a[2]));
            f.replace(f.find(u"%d"), 2, [&] {
                const std::string n = std::to_string(static_cast<int32_t>(a[3]));
                return std::u16string(n.begin(), n.end());
            }());
            WriteWideText(a[0], f);
            return 0u;
        });
        err = AllocData(16);
        // Starts with a text so that a routine that fails to empty the error string would be
        // noticed.
        SetString(err, u"old error");
    }
    void ReplaceSlot(uint32_t object, uint32_t slot, int count, std::string id,
                     std::function<uint32_t(GuestContext*, const Args&)> f = {}) {
        WriteWords(ReadGuestU32(object) + 4 * slot, {FakeAt(Stdcall(count, [this, id, f](GuestContext* c, const Args& a) {
                       calls.push_back({id, a});
                       NoteState(c, id);
                       return f ? f(c, a) : results[id];
                   }))});
    }
    static std::u16string Lower(std::u16string t) {
        for (char16_t& ch : t) ch = static_cast<char16_t>(std::towlower(ch));
        return t;
    }
    std::u16string MapText(uint32_t url) { return String(url + 28); }
    std::set<std::u16string> Options(uint32_t url) {
        std::set<std::u16string> options;
        const std::u16string map = MapText(url);
        // Cuts the text at the question marks and leaves out what stands before the first one:
        // a.map?bck?RETURN gives bck and return. The last option has no mark behind it and runs to
        // the end of the text.
        for (size_t at = map.find(u'?'); at != std::u16string::npos;) {
            const size_t next = map.find(u'?', at + 1);
            options.insert(Lower(map.substr(at + 1, next == std::u16string::npos ? next : next - at - 1)));
            at = next;
        }
        return options;
    }
    // Runs one travel on fresh records and returns its result. The array is the argument area word
    // by word: words 7 to 9 are the map string at +28, words 13 to 15 the portal string at +52,
    // word 16 the valid flag, and then come the travel map and the error string. Members such as
    // loaded_map and err keep their old values, so tests reset those they compare.
    uint32_t Travel(const std::u16string& map, uint32_t travel_map = 0, uint32_t portal_length = 0) {
        calls.clear();
        states.clear();
        std::array<uint32_t, 19> w{};
        const uint32_t map_data = AllocData(2 * static_cast<uint32_t>(map.size()) + 2);
        WriteWideText(map_data, map);
        w[7] = map.empty() ? 0 : map_data;
        w[8] = w[9] = map.empty() ? 0 : static_cast<uint32_t>(map.size()) + 1;
        if (portal_length != 0) {
            const uint32_t portal = AllocData(2 * portal_length + 2);
            WriteWideText(portal, std::u16string(portal_length, u'p'));
            w[13] = portal;
            w[14] = w[15] = portal_length + 1;
        }
        w[16] = map.find(u"!!") == std::u16string::npos ? 1 : 0;
        w[17] = travel_map;
        w[18] = err;
        // CallThiscall takes its arguments as a braced list, so the index sequence spreads the
        // array into 19 separate words.
        const uint32_t result = [&]<size_t... i>(std::index_sequence<i...>) {
            return CallThiscall(kTravel, engine, {w[i]...});
        }(std::make_index_sequence<19>());
        // Checked in the helper so that it holds for the refusals as well as the successes: the
        // callee owns the URL passed by value and must destroy it on each way out.
        EXPECT_EQ(LastArgsOf("url_destroy"), Args{kTravelUrlAt}) << "U destroyed last";
        EXPECT_EQ(calls.back().first, "url_destroy");
        return result;
    }
    uint32_t config = 0, level_list = 0, err = 0, load_result = 1;
    std::u16string config_text, loaded_map, noop_text;
};

// The map is built on the first travel, its clean-up is registered with atexit, and the flag word
// goes from 0xF0 to 0xF1. The second travel finds bit 0 set and builds nothing.
TEST_F(TravelTest, TheStaticMapIsBuiltOnceAndErrIsEmptiedFirst) {
    EXPECT_EQ(Travel(u"a.map"), 1u);
    EXPECT_EQ(ArgsOf("map_construct"), Args{kStaticMap});
    EXPECT_EQ(ArgsOf("atexit"), Args{0x1aec10});
    EXPECT_EQ(ReadGuestU32(0x448b58), 0xF1u);
    EXPECT_EQ(ArgsOf("assign_text"), (Args{err, kEmpty}));
    EXPECT_EQ(ReadGuestU32(last_ebp - 32), engine);  // the frame keeps E at ebp-32
    Travel(u"b.map");
    EXPECT_FALSE(Called("map_construct"));
}

// A map text that ends in .sav is looked up in the configuration and the stored text is parsed in
// its place. In x.sav.map the suffix is not at the end, so the configuration is not read. A
// missing entry fails the travel with a message that names the map.
TEST_F(TravelTest, AMapTextEndingInTheSavedUrlSuffixTravelsToTheStoredUrl) {
    struct Row {
        std::u16string map, config;
        bool config_read;
        uint32_t result;
        std::u16string loaded, err;
    };
    const Row rows[] = {{u"slot1.sav", u"inn.map", true, 1, u"inn.map", u""},
                        {u"slot1.sav", u"", true, 0, u"", u"L\uad50:slot1.sav"},
                        {u"x.sav.map", u"inn.map", false, 1, u"x.sav.map", u""},
                        {u"no.map", u"inn.map", false, 1, u"no.map", u""}};
    for (const Row& row : rows) {
        config_text = row.config;
        loaded_map.clear();
        EXPECT_EQ(Travel(row.map), row.result) << std::string(row.map.begin(), row.map.end());
        EXPECT_EQ(Called("config.3"), row.config_read);
        if (row.config_read) {
            const Args read = ArgsOf("config.3");
            EXPECT_EQ(read[0], 0x24ad5cu);
            EXPECT_EQ(read[1], 0x24ad68u);
            EXPECT_EQ(ReadWideText(read[3]), row.map);
        }
        EXPECT_EQ(loaded_map, row.loaded);
        EXPECT_EQ(String(err), row.err);
    }
}

// The option's value is resolved to a path by slot 18, opened by slot 0 and read into the static
// map, whose address then goes to the load. The three later parts change one condition each: a
// reader that is not loading, a file that cannot be opened, and a map supplied by the caller.
TEST_F(TravelTest, ATravelMapOptionLoadsTheStaticMapFromItsFile) {
    const uint32_t file_name = AllocData(32), reader = Object({{0, 1}}, 32, "reader");
    WriteWideText(file_name, u"maps/t.tm");
    results["files.18"] = file_name;
    ReplaceSlot(files, 0, 3, "files.0", [&](GuestContext*, const Args&) { return reader; });
    WriteWords(reader + 16, {1});
    WriteWords(0x448b54, {0x77});
    EXPECT_EQ(Travel(u"a.map?tmap=t"), 1u);
    EXPECT_EQ(ReadWideText(ArgsOf("files.18")[0]), u"t");
    EXPECT_EQ(ReadWideText(ArgsOf("files.0")[0]), u"maps/t.tm");
    EXPECT_EQ(ArgsOf("files.0")[2], 0x10600D06u);
    EXPECT_EQ(ArgsOf("pairs_empty"), (Args{kStaticMap, 0}));
    EXPECT_EQ(ArgsOf("serialize"), (Args{reader, kStaticMap}));
    // This word belongs to the static map, at its +16. The stale 0x77 must be replaced by 8 when a
    // map is loaded.
    EXPECT_EQ(ReadGuestU32(0x448b54), 8u);
    int rehashes = 0;
    for (const auto& c : calls) rehashes += c.first == "rehash";
    EXPECT_EQ(rehashes, 2);
    EXPECT_EQ(ArgsOf("reader.0"), Args{1});
    EXPECT_EQ(ArgsOf("engine.48")[2], kStaticMap);
    // A reader that is not loading gets the map rehashed once, before the serialisation.
    WriteWords(reader + 16, {0});
    EXPECT_EQ(Travel(u"a.map?tmap=t"), 1u);
    rehashes = 0;
    for (const auto& c : calls) rehashes += c.first == "rehash";
    EXPECT_EQ(rehashes, 1);
    // Missing file: logged, no map; a map from the caller: the option is not read.
    ReplaceSlot(files, 0, 3, "files.0");
    EXPECT_EQ(Travel(u"a.map?tmap=t"), 1u);
    EXPECT_EQ(ArgsOf("logf_event")[2], 0x24ac88u);
    EXPECT_EQ(ArgsOf("engine.48")[2], 0u);
    EXPECT_EQ(Travel(u"a.map?tmap=t", 0x3A3A0), 1u);
    EXPECT_FALSE(Called("get_option"));
    EXPECT_EQ(ArgsOf("engine.48")[2], 0x3A3A0u);
}

// The result is normalised: a load that returns 7 makes the travel return 1. An invalid URL, a
// host and a foreign protocol are each refused with 0 before the load slot is reached, and each
// leaves its own message.
TEST_F(TravelTest, LocalMapsLoadThroughSlot192AndOthersAreRefused) {
    load_result = 7;
    EXPECT_EQ(Travel(u"a.map"), 1u);
    EXPECT_EQ(ArgsOf("engine.48"), (Args{kTravelUrlAt, 0, 0, err}));
    load_result = 0;
    EXPECT_EQ(Travel(u"a.map"), 0u);
    EXPECT_EQ(Travel(u"bad!!"), 0u);
    EXPECT_EQ(String(err), u"L\ua470:url:bad!!");
    EXPECT_FALSE(Called("engine.48"));
    EXPECT_EQ(Travel(u"//host/a.map"), 0u);
    EXPECT_EQ(String(err), u"L\uab8c:%s");
    // With this word set, the refusal of a host is logged and no localised error text is made.
    WriteWords(0x2c5130, {1});
    SetString(err, u"");
    EXPECT_EQ(Travel(u"//host/a.map"), 0u);
    EXPECT_EQ(LastArgsOf("logf"), (Args{0x10600D04, 0x24abb0, LastArgsOf("logf")[2]}));
    EXPECT_FALSE(Called("localize"));
    EXPECT_EQ(Travel(u"web:page"), 0u);
    EXPECT_EQ(noop_text, u"url:web:page");
    EXPECT_EQ(ArgsOf("noop")[1], kEmpty);
    EXPECT_EQ(ArgsOf("noop")[2], err);
    EXPECT_FALSE(Called("engine.48"));
}

// The URL holds both bck and RETURN, so the test also shows that the return is chosen over the
// step back. The current level's owned object is released and its pointer cleared, the entry level
// becomes current and the viewports are set up for it, all without a load.
TEST_F(TravelTest, TheReturnOptionRestoresTheEntryLevelWithoutALoad) {
    const uint32_t owned = Object({{0, 1}}, 16, "owned");
    WriteWords(level + 240, {owned});
    WriteWords(level + 24, {0x9ac4a9e});
    const uint32_t optional = Object({{34, 0}, {24, 1}}, 16, "optional");
    results["optional.34"] = 0x0B7EC7;
    WriteWords(engine + 72, {optional});
    WriteWords(world.at(entry) + 1664, {0xFFFFFFFF});
    EXPECT_EQ(Travel(u"a.map?bck?RETURN"), 1u);
    EXPECT_EQ(ArgsOf("owned.0"), Args{1});
    EXPECT_EQ(ReadGuestU32(level + 240), 0u);
    EXPECT_EQ(ArgsOf("package_reset"), (Args{0x9ac4a9e, 1, 0}));
    EXPECT_TRUE(Called("engine.54"));
    EXPECT_EQ(ReadGuestU32(engine + 104), entry);
    // One byte of the word is cleared and the three above it are left alone.
    EXPECT_EQ(ReadGuestU32(world.at(entry) + 1664), 0xFFFFFF00u);
    EXPECT_EQ(ArgsOf("set_up_viewports"), (Args{client, entry, kTravelUrlAt, 0}));
    EXPECT_EQ(ArgsOf("optional.24"), Args{0x0B7EC7});
    EXPECT_FALSE(Called("engine.48"));
    EXPECT_TRUE(asserts.empty());
    // The second option key, without a client: the assertion returns and the travel goes on.
    WriteWords(engine + 64, {0});
    EXPECT_EQ(Travel(u"a.map?home"), 1u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (Args{0x24ab28, 0x2495c4, 1138}));
    EXPECT_FALSE(Called("package_reset"));  // the level is the entry level now
}

// The entry to go back to is numbered one less than the world's position, so position 1 gives
// list-0; positions 0 and -1 have none and fail. The other rows try the 256-character buffers: a
// portal of 255 fits and 256 does not, and a list name of 253 plus -1 makes 255, while 254 makes
// 256.
TEST_F(TravelTest, StepBackParsesTheLevelListEntryBeforeTheWorldsPosition) {
    struct Row {
        uint32_t position, portal, list_length;
        uint32_t result;
        std::u16string loaded;
    };
    const Row rows[] = {{1, 3, 4, 1, u"list-0"},    {5, 255, 4, 1, u"list-4"}, {0, 3, 4, 0, u""},
                        {0xFFFFFFFF, 3, 4, 0, u""}, {2, 256, 4, 0, u""},       {2, 3, 253, 1, u""},
                        {2, 3, 254, 0, u""}};
    for (const Row& row : rows) {
        WriteWords(world.at(level) + 1660, {row.position});
        SetString(level_list + 48, std::u16string(row.list_length, u'l').replace(0, 4, u"list"));
        loaded_map.clear();
        SetString(err, u"x");
        EXPECT_EQ(Travel(u"a.map?bck", 0, row.portal), row.result) << row.position << " " << row.portal;
        if (row.result != 0 && !row.loaded.empty()) {
            EXPECT_EQ(loaded_map, row.loaded);
            EXPECT_EQ(ArgsOf("url_parse")[1], kTravelUrlAt);
            EXPECT_EQ(ArgsOf("url_parse")[3], 1u);
            // The parse fake clears the portal of the new URL, so this count, length plus
            // terminator, proves that the routine saved the portal beforehand and put it back.
            EXPECT_EQ(ReadGuestU32(kTravelUrlAt + 56), row.portal + 1);
        }
        if (row.result == 0) {
            EXPECT_EQ(String(err), u"");
            EXPECT_FALSE(Called("engine.48"));
        }
    }
    // Without a current level there is no position to step back from, and the travel is refused.
    WriteWords(engine + 104, {0});
    EXPECT_EQ(Travel(u"a.map?bck"), 0u);
}

TEST_F(TravelTest, TheSameOptionTravelsToTheEnginesUrl) {
    EXPECT_EQ(Travel(u"other.map?same"), 1u);
    EXPECT_EQ(ArgsOf("url_assign"), (Args{kTravelUrlAt, engine + 112}));
    EXPECT_EQ(loaded_map, u"current.map");
}

// The state word at each call, step by step: the saved-URL file (missing key, found), an
// invalid URL, the return, the step back, the same URL, the load, and the three refusals.
TEST_F(TravelTest, TryStatesFollowTheSteps) {
    using States = std::vector<int32_t>;
    struct Row {
        std::u16string map, config;
        uint32_t mode_word;
        std::vector<std::pair<std::string, States>> expected;
    };
    WriteWords(world.at(level) + 1660, {2});
    // The first row must stay first: it alone expects the static map to be built, and that happens
    // on the first travel of the test.
    const Row rows[] = {
        {u"slot1.sav", u"", 0,
         {{"map_construct", {2}}, {"atexit", {2}}, {"assign_text", {1}}, {"find_substring", {1}},
          {"config.3", {3}}, {"localize", {5}}, {"printf", {5}}, {"assign", {6}}, {"destroy", {6, 1}},
          {"url_destroy", {-1}}}},
        {u"slot1.sav", u"inn.map", 0,
         {{"url_parse", {3}}, {"url_assign", {4}}, {"url_destroy", {4, -1}}, {"url_to_text", {1}},
          {"logf", {1, 8}}, {"destroy", {1, 1}}, {"is_local", {1}}, {"engine.48", {21}}}},
        {u"bad!!", u"", 0,
         {{"url_to_text", {1, 10}}, {"localize", {11}}, {"printf", {11}}, {"assign", {12}}, {"destroy", {1, 12, 1}}}},
        {u"a.map?return", u"", 0,
         {{"has_option", {1, 14}}, {"localize", {14}}, {"logf_event", {14}}, {"engine.54", {14}},
          {"set_up_viewports", {14}}}},
        {u"a.map?bck", u"", 0,
         {{"has_option", {1, 1, 1}}, {"format", {16}}, {"wcs_copy", {16}}, {"url_parse", {16}},
          {"url_assign", {17}}, {"url_destroy", {17, -1}}, {"assign_text", {1, 17}}, {"engine.48", {21}}}},
        {u"a.map?same", u"", 0, {{"url_assign", {19}}, {"is_local", {1}}, {"engine.48", {21}}}},
        {u"//host/a.map", u"", 1, {{"is_default_protocol", {1}}, {"logf", {8, 23}}}},
        {u"//host/a.map", u"", 0, {{"is_default_protocol", {1, 1}}, {"localize", {25}}, {"assign_text", {1, 25}}}},
        {u"web:page", u"", 0, {{"url_to_text", {1, 27}}, {"noop", {28}}, {"destroy", {1, 1}}}},
    };
    for (const Row& row : rows) {
        config_text = row.config;
        WriteWords(0x2c5130, {row.mode_word});
        // The return row leaves the entry level current, so the level is put back before each row;
        // the step back that follows needs its position.
        WriteWords(engine + 104, {level});
        Travel(row.map);
        for (const auto& [id, expected] : row.expected)
            EXPECT_EQ(StatesOf(id), expected) << std::string(row.map.begin(), row.map.end()) << ": " << id;
    }
}

// Each rethrow funclet copies its catch slot into its throw slot and throws that copy,
// returning to the unwind funclet behind it; each unwind funclet appends its name text.
// An unwind funclet's calls return in its own bytes; the three too short for them run the
// tail of a later one and return there.
TEST_F(TravelTest, GuardFuncletsOfTheTickAndTheTravel) {
    constexpr uint32_t kFrame = 0x03E00200;
    struct Funclets {
        uint32_t rethrow, unwind, name_text;
        int32_t catch_slot, throw_slot;
    };
    const Funclets rows[] = {
        {0x9bbd2, 0x9bbe6, 0x24aaa4, -24, -76},  {0x9be73, 0x9be87, 0x24aa44, -28, -64},
        {0x9c17c, 0x9c190, 0x24a9a4, -24, -80},  {0x9c230, 0x9c244, 0x24a970, -24, -68},
        {0x9c285, 0x9c299, 0x24a95c, -140, -72}, {0x9c2a0, 0x9c2b4, 0x24a938, -116, -60},
        {0x9c4aa, 0x9c4be, 0x24ad38, 76, -84},   {0x9c669, 0x9c67d, 0x24ac70, 76, -56},
        {0x9c7e5, 0x9c7f9, 0x24ac20, -36, -88},  {0x9c830, 0x9c844, 0x24abf8, -36, -68},
        {0x9c84e, 0x9c862, 0x24abe0, -36, -60},  {0x9c89e, 0x9c8b2, 0x24ab98, 80, -72},
        {0x9c8eb, 0x9c8ff, 0x24ab74, 76, -80},   {0x9c96f, 0x9c983, 0x24ab5c, 76, -52},
        {0x9ca9e, 0x9caaf, 0x24ab14, 80, -76},   {0x9cab6, 0x9caca, 0x24aaec, -92, -64},
    };
    for (const Funclets& f : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << f.rethrow);
        // Each word gets a value made from its own offset, so a copy taken from the wrong slot
        // cannot pass. Offset -24 holds 0x5100D018, for example.
        for (uint32_t off = 4; off <= 0x120; off += 4) {
            WriteGuestU32(kFrame - off, 0x5100D000 + off);
            WriteGuestU32(kFrame + off, 0x5200D000 + off);
        }
        const uint32_t caught = ReadGuestU32(kFrame + static_cast<uint32_t>(f.catch_slot));
        // The stack pointer is set below the filled area, so what the funclet pushes does not
        // overwrite the slots under test.
        GuestThrowReachedHost t = EnterUntilThrow(f.rethrow, kFrame, kFrame - 0x140);
        EXPECT_EQ(t.object, kFrame + static_cast<uint32_t>(f.throw_slot));
        EXPECT_EQ(ReadGuestU32(kFrame + static_cast<uint32_t>(f.throw_slot)), caught);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, f.unwind);
        history.clear();
        t = EnterUntilThrow(f.unwind, kFrame, kFrame - 0x140);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], f.name_text);
        // A null object is how a bare rethrow reaches the runtime: the exception already being
        // handled continues to the next handler.
        EXPECT_EQ(t.object, 0u);
        const uint32_t calls_in = f.unwind == 0x9c299   ? 0x9c2b4
                                  : f.unwind == 0x9c844 ? 0x9c862
                                  : f.unwind == 0x9caaf ? 0x9caca
                                                        : f.unwind;
        // Both calls return at fixed distances from the start of the body that runs. For 0x9bbe6
        // the log returns at 0x9bbf5 and the throw at 0x9bc01.
        EXPECT_EQ(history[0].return_address, calls_in + 0xf);
        EXPECT_EQ(t.return_address, calls_in + 0x1b);
    }
}

// 0x9c932: inside the travel's frame, Err's address pushed and the URL text in eax.
TEST_F(TravelTest, TheNonLocalNoticeEntryRunsTheCommonExit) {
    PrepareCall({});
    ctx.esp = kStackTop - 80;  // the 76 argument bytes and the return marker
    WriteGuestU32(ctx.esp, 0xCA11E4);
    WriteGuestU32(ctx.esp + 80, err);
    const uint32_t caller_esp = ctx.esp;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0xEB9EB9);  // the caller's ebp
    ctx.ebp = ctx.esp;
    const uint32_t head = ReadGuestU32(guest::Fs(&ctx, 0));
    // The exit restores the head of the exception chain from ebp - 0xC, so the present head is
    // stored there and the chain comes out unchanged.
    WriteGuestU32(ctx.ebp - 0xC, head);
    // The three saved registers lie below the 0x498 bytes of locals. The lowest word was pushed
    // last, so the order in memory is edi, esi, ebx.
    const uint32_t saved = ctx.ebp - 0xC - 0x498 - 12;
    WriteWords(saved, {0xED1ED1, 0xE51E51, 0xEB1EB1});
    SetString(ctx.ebp - 48, u"web:x");
    ctx.esp = saved - 4;
    WriteGuestU32(ctx.esp, err);
    const uint32_t url_text = AllocData(16);
    WriteWideText(url_text, u"web:x");
    ctx.eax = url_text;
    // Filled with a wrong value so that the checks pass only if the exit really loads these
    // registers from the frame.
    ctx.ebx = ctx.esi = ctx.edi = 0xBAD;
    calls.clear();
    LookupGuestFunction(0x9c932)(&ctx);
    EXPECT_EQ(ArgsOf("noop"), (Args{url_text, kEmpty, err}));
    EXPECT_EQ(ArgsOf("destroy"), Args{caller_esp - 4 - 48});
    EXPECT_EQ(LastArgsOf("url_destroy"), Args{caller_esp + 4});
    EXPECT_EQ(ctx.eax, 0u);
    // The routine removes its own arguments: the return address and the 76 bytes above it are gone
    // when it returns.
    EXPECT_EQ(ctx.esp, caller_esp + 4 + 76);
    EXPECT_EQ(ctx.ebp, 0xEB9EB9u);
    EXPECT_EQ(ctx.edi, 0xED1ED1u);
    EXPECT_EQ(ctx.esi, 0xE51E51u);
    EXPECT_EQ(ctx.ebx, 0xEB1EB1u);
}

}  // namespace TW_TEST_FILE_ID
