// The natives file's named-entry lookup, last-point offset, fixed natives, message, object
// and text natives, the marker replacement, the command output, the object104_e creation
// and the name-to-text map native. The engine's own counted strings and array storage run;
// the wide-text leaves, the formatter and the other callees are recording host fakes.
#include <algorithm>
#include <cstring>
#include <string>

#include "wide_text_fixture.h"

namespace {
using Words = std::vector<uint32_t>;

// Shared fixture for the natives' tests. Its helpers build strings in guest memory, run a native
// through RunNative and check the result words, the recorded calls and the blocks left in
// heap_blocks. A 12-byte string record holds the data address at +0, the count at +4 and the max
// at +8, and the helpers and expected values below rely on that layout.
struct TextNativesTest : WideTextFixture {
    static constexpr uint32_t kLogDevice = 0x296190, kNameTable = 0x381030;

    void SetUp() override {
        WideTextFixture::SetUp();
        step_return_span = 0x100;
        scratch = AllocData(0x1000);
        // Tests below expect this exact address, 0x2298a8, wherever a native hands on a text whose
        // count is zero, so a callee gets a readable terminator instead of a null data address.
        WriteWideText(0x2298a8, u"");
        log_device = AllocData(16);
        // The word at kLogDevice holds the device's address, and log_device keeps the same value
        // so that tests can compare it with the first argument of a logged call.
        WriteWords(kLogDevice, {log_device});
        InstallWideTextLeaves();
        // The logs: each records its device (or frame), format or text and two values.
        Fake(0x2f910, Cdecl(4, [this](GuestContext*, const Words& a) {
                 // Whole argument lists are kept, in call order, so a test that runs several cases
                 // has to clear logs between them.
                 logs.push_back(a);
                 return 0u;
             }));
        Fake(0x2f8b0, Cdecl(4, [this](GuestContext*, const Words& a) {
                 event_logs.push_back(a);
                 return 0u;
             }));
        Fake(0x2f880, Recording("log", 1));
    }
    // A heap string's three words (data, count, max), made by the engine's construction.
    Words HeapText(const std::u16string& s) {
        // Each call overwrites the one scratch buffer, so several HeapText values in one parameter
        // list stay distinct only because construction gives each string its own storage. The
        // returned words are a snapshot; passing them to a native hands that storage over, and the
        // heap checks then expect the native to release it.
        const uint32_t record = AllocData(12);
        PutWide(scratch, s);
        CallThiscall(0x114a0, record, {scratch});
        return ReadWords(record, 3);
    }
    // For use inside a fake, where a guest call is already in progress: it runs the engine's
    // construction on the current context c with an explicit return address, where HeapText starts
    // a call of its own.
    void Construct(GuestContext* c, uint32_t string, const std::u16string& s, uint32_t ret) {
        PutWide(scratch, s);
        guest::CallThiscall(c, ret, 0x114a0u, string, scratch);
    }
    // The count decides, not the data address: with a count of 0 the address may be null or stale,
    // so it is not read.
    std::u16string StringAt(uint32_t string) {
        return ReadGuestU32(string + 4) == 0 ? u"" : Wide(ReadGuestU32(string));
    }
    // A text native's run with an empty result string; the result string's text.
    std::u16string TextResult(const Run& r) { return StringAt(r.result); }
    Run RunText(uint32_t entry, uint32_t object, std::vector<Param> params) {
        // The result's three words start at zero, which is an empty string, so a native that
        // assigns into the result finds no old storage there.
        return RunNative(entry, object, params, {0, 0, 0});
    }
    // The heap holds nothing but what `kept` lists.
    void ExpectHeapHolds(std::vector<uint32_t> kept) {
        // The comparison is exact and in order, so kept is sorted first. A leaked block, a block
        // released too early and a zero address in kept all make it fail.
        std::vector<uint32_t> live;
        for (const auto& [block, size] : heap_blocks) live.push_back(block);
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(live, kept);
    }
    // A name table with the given texts at the given indices.
    void NameTable(std::vector<std::pair<uint32_t, std::u16string>> names) {
        // The table has room for indices 0 to 1023. Slots that are not listed are not written
        // here, so a test must list each name whose text will be read.
        const uint32_t table = AllocData(4 * 1024);
        for (auto& [index, text] : names) {
            const uint32_t entry = AllocData(12 + 2 * static_cast<uint32_t>(text.size()) + 2);
            PutWide(entry + 12, text);
            WriteWords(table + 4 * index, {entry});
        }
        WriteWords(kNameTable, {table});
    }

    // Guest buffer of 0x1000 bytes for the text being converted; its content lasts only until the
    // next HeapText or Construct.
    uint32_t scratch = 0, log_device = 0;
    std::vector<Words> logs, event_logs;
};

// ---- the named-entry lookup ----

struct LookupTest : TextNativesTest {
    // An actor named 700 with a holder of `names` records (table bytes 3 + i, or 255 for
    // those in `no_entry`) and a table of twelve distinctive entries.
    uint32_t NewLookupActor(const Words& names, std::vector<uint32_t> no_entry = {}) {
        // The lookup goes from the actor to the holder at +784, whose record array (address at
        // +40, count at +44) is searched by name, and then from the found record's byte to an
        // entry of the table at +788.
        const uint32_t actor = NewActor(), holder = AllocData(64), table = AllocData(64);
        const uint32_t records = AllocData(20 * static_cast<uint32_t>(names.size()) + 20);
        for (uint32_t i = 0; i < names.size(); ++i) {
            // Records are 20 bytes, with the name at +12 and the table byte at +16. The first
            // three words are distinct fillers, so a read at a wrong offset shows up in the
            // result.
            WriteWords(records + 20 * i, {0xEEEE0000 + i, 0xEEEE1000 + i, 0xEEEE2000 + i, names[i]});
            // The remainder keeps the byte between 3 and 202, so it never becomes 255 by accident.
            // Record 0 gets 3 and record 256 gets 3 + 56 = 59, which lets the byte-index test tell
            // the two apart.
            uint8_t byte = static_cast<uint8_t>(3 + i % 200);
            for (uint32_t k : no_entry)
                if (k == i) byte = 255;
            WriteBytes(records + 20 * i + 16, &byte, 1);
        }
        WriteWords(holder + 40, {records, static_cast<uint32_t>(names.size())});
        // There are 256 entries of 12 bytes, one for each value a byte can take, so even a wrongly
        // used 255 would read a recognisable entry and not stray memory.
        const uint32_t entries = AllocData(12 * 256);
        for (uint32_t e = 0; e < 256; ++e) WriteWords(entries + 12 * e, {0xE0000000 + e, 0xE1000000 + e, 0xE2000000 + e});
        WriteWords(table + 48, {entries});
        WriteWords(actor + 32, {700});
        WriteWords(actor + 784, {holder});
        WriteWords(actor + 788, {table});
        NameTable({{700, u"Self"}, {41, u"Asked"}, {42, u"Other"}});
        return actor;
    }
    // Gives the address of the text, which follows the entry's 12-byte head. The log checks
    // compare addresses, so they prove that the table's own text was passed.
    uint32_t NameText(uint32_t index) { return ReadGuestU32(ReadGuestU32(kNameTable) + 4 * index) + 12; }
};

TEST_F(LookupTest, TheFirstRecordOfTheNameSelectsItsTableEntry) {
    const uint32_t actor = NewLookupActor({42, 41, 41});
    // Name 41 is first met at record 1, whose byte is 3 + 1 = 4, so entry 4 is expected. Record 2
    // also matches and would give entry 5 if the search ran on.
    const Run r = RunNative(0xf0720, actor, {{{41}}});
    EXPECT_EQ(ReadWords(r.result, 3), (Words{0xE0000004, 0xE1000004, 0xE2000004}));
    EXPECT_TRUE(logs.empty());
}

TEST_F(LookupTest, MissingNamesAndEntriesAreLoggedWithZeros) {
    WriteWideText(0x251f0c, u"not found %s %s");
    WriteWideText(0x251eb8, u"no entry %s %s");
    // The rows are a holder without the name, an empty holder, and a holder where record 1 matches
    // but carries the byte 255. The first two share the not-found format; the third has its own.
    const struct {
        Words names;
        std::vector<uint32_t> no_entry;
        uint32_t format;
    } rows[] = {{{42, 42}, {}, 0x251f0c}, {{}, {}, 0x251f0c}, {{42, 41}, {1}, 0x251eb8}};
    for (const auto& row : rows) {
        logs.clear();
        const uint32_t actor = NewLookupActor(row.names, row.no_entry);
        const Run r = RunNative(0xf0720, actor, {{{41}}});
        EXPECT_EQ(ReadWords(r.result, 3), (Words{0, 0, 0}));
        ASSERT_EQ(logs.size(), 1u);
        // Both texts are logged in a fixed order: the actor's own name, 700, and then the name
        // asked for.
        EXPECT_EQ(logs[0], (Words{log_device, row.format, NameText(700), NameText(41)}));
    }
}

// The record index is held in a byte: index 255 is not found, 256 selects record 0.
TEST_F(LookupTest, TheRecordIndexIsAByte) {
    Words names(300, 42);
    // The match at 255 is real, and its record carries the valid byte 3 + 55 = 58. The one log
    // line therefore comes from the index being taken as not found, not from the record's byte.
    names[255] = 41;
    const uint32_t at255 = NewLookupActor(names);
    RunNative(0xf0720, at255, {{{41}}});
    EXPECT_EQ(logs.size(), 1u);
    names[255] = 42;
    names[256] = 41;
    logs.clear();
    const Run r = RunNative(0xf0720, NewLookupActor(names), {{{41}}});
    EXPECT_EQ(ReadWords(r.result, 3), (Words{0xE0000003, 0xE1000003, 0xE2000003}));  // record 0's byte
    EXPECT_TRUE(logs.empty());
}

TEST_F(LookupTest, WithoutHolderOrTableTheResultIsZeroSilently) {
    // Each pass clears one of the two addresses on a fresh actor, so each null check is exercised
    // while the other address is valid.
    for (uint32_t field : {784u, 788u}) {
        const uint32_t actor = NewLookupActor({41});
        WriteWords(actor + field, {0});
        const Run r = RunNative(0xf0720, actor, {{{41}}});
        EXPECT_EQ(ReadWords(r.result, 3), (Words{0, 0, 0}));
    }
    EXPECT_TRUE(logs.empty());
}

// ---- the last-point offset ----

TEST_F(TextNativesTest, LastPointOffsetIsTheLastPointLessTheActorsVector) {
    const uint32_t actor = NewActor(), holder = AllocData(16), record = AllocData(200), points = AllocData(48);
    WriteWords(actor + 784, {holder});
    // This word is the key: the check below expects it as the sole argument of the call to
    // 0x63800, with the holder as the object.
    WriteWords(actor + 132, {0x0000A5A5});
    WriteFloat(actor + 276, 1.00000012f);
    WriteFloat(actor + 280, -7.77777767f);
    WriteFloat(actor + 284, 1e-7f);
    // The values make rounding visible. 16777215 less 1.00000012 is not representable as a float
    // and rounds to 16777214; the results are compared by their bits, so the native must round to
    // single precision as the host expression does.
    const float p[3] = {16777215.0f, 3.33333325f, -1e-7f};
    // Points are 12 bytes and the count is 3, so the last one starts at 2 * 12 = 24. The first two
    // hold small integers that would give quite different results.
    for (uint32_t i = 0; i < 3; ++i) WriteFloat(points + 24 + 4 * i, p[i]);
    WriteWords(points, {1, 2, 3, 4, 5, 6});
    WriteWords(record + 52, {3});
    WriteWords(record + 180, {points});
    // The record is used only if its byte at +81 is set, its count at +52 is not zero and a record
    // was returned at all; the steps below switch these off one at a time.
    uint8_t flag = 1;
    WriteBytes(record + 81, &flag, 1);
    uint32_t answer = record;
    Fake(0x63800, Recording("named array add", 1, [&](GuestContext*, auto&) { return answer; }));
    const Run r = RunNative(0xf0840, actor, {});
    EXPECT_EQ(ReadWords(r.result, 3),
              (Words{Bits(p[0] - 1.00000012f), Bits(p[1] - -7.77777767f), Bits(p[2] - 1e-7f)}));
    ASSERT_EQ(Calls("named array add").size(), 1u);
    EXPECT_EQ(Calls("named array add")[0].self, holder);
    EXPECT_EQ(Calls("named array add")[0].args, (Words{0x0000A5A5}));
    // Flag 0, no record, no points, no holder: zeros.
    flag = 0;
    WriteBytes(record + 81, &flag, 1);
    EXPECT_EQ(ReadWords(RunNative(0xf0840, actor, {}).result, 3), (Words{0, 0, 0}));
    flag = 1;
    WriteBytes(record + 81, &flag, 1);
    WriteWords(record + 52, {0});
    EXPECT_EQ(ReadWords(RunNative(0xf0840, actor, {}).result, 3), (Words{0, 0, 0}));
    // No record: nothing is read through the null address, even where page zero would
    // pass for a flagged record with a point.
    answer = 0;
    // 48 words cover bytes 0 to 191, which includes the last field planted below, the points
    // address at 180 to 183. The saved words are written back after the run.
    const Words page_zero = ReadWords(0, 48);
    WriteWords(52, {1});
    WriteBytes(81, &flag, 1);
    WriteWords(180, {points});
    EXPECT_EQ(ReadWords(RunNative(0xf0840, actor, {}).result, 3), (Words{0, 0, 0}));
    WriteBytes(0, page_zero.data(), 4 * static_cast<uint32_t>(page_zero.size()));
    WriteWords(actor + 784, {0});
    // Cleared so that the final check sees this run alone: without a holder the callee must not be
    // entered at all.
    calls.clear();
    EXPECT_EQ(ReadWords(RunNative(0xf0840, actor, {}).result, 3), (Words{0, 0, 0}));
    EXPECT_TRUE(Calls("named array add").empty());
}

// ---- the fixed natives ----

TEST_F(TextNativesTest, TheFixedWarningGoesToTheFrameAndTheResultIsZero) {
    const uint32_t actor = NewActor();
    const Run r = RunNative(0xf0900, actor, {{{0x12345}}});
    EXPECT_EQ(Result(r), 0u);
    ASSERT_EQ(Calls("log").size(), 1u);
    EXPECT_EQ(Calls("log")[0].self, r.frame);
    EXPECT_EQ(Calls("log")[0].args, (Words{0x251f6c}));
}

// The release leaves the end-of-parameters byte to the interpreter.
TEST_F(TextNativesTest, TheReleaseOfObject780AnswersOneAndLeavesTheCodePointer) {
    const uint32_t actor = NewActor(), code = AllocData(4), frame = AllocData(32), result = AllocData(4);
    // The frame is built by hand, with its object at +8 and its code pointer at +12, so that the
    // pointer can be compared after the call.
    WriteWords(frame, {0, 0, frame_object, code});
    // A result preset to a value other than 1 shows that the native really writes its answer.
    WriteWords(result, {0xFEEDFACE});
    Fake(0x69ad0, Recording("release 780", 0));
    CallThiscall(0xf09e0, actor, {frame, result});
    EXPECT_EQ(ReadGuestU32(result), 1u);
    EXPECT_EQ(ReadGuestU32(frame + 12), code);
    ASSERT_EQ(Calls("release 780").size(), 1u);
    EXPECT_EQ(Calls("release 780")[0].self, actor);
}

// ---- messages, the engine hand-off and objects ----

TEST_F(TextNativesTest, TheMessageIsLoggedOnTheFrameThenTheLevelsSlot38) {
    const uint32_t actor = NewActor(), level = NewLevel(actor);
    SetSlot(level, 38, RecordingAt("level 38", 2));
    std::u16string logged;
    Fake(0x2f880, Recording("log", 1, [&](GuestContext*, const Words& a) {
             // The text is copied during the call because the native releases its storage before
             // it returns.
             logged = Wide(a[0]);
             return 0u;
         }));
    for (const std::u16string& text : {std::u16string(u"Hello there"), std::u16string()}) {
        calls.clear();
        const Words string = HeapText(text);
        // Cleared after the string is built, so only allocator calls made by the native are
        // searched for the release.
        allocator_calls.clear();
        const Run r = RunText(0xf1590, actor, {{string}});
        EXPECT_EQ(logged, text);
        // The text's storage is released by shrinking it to nothing (count and max 0 first).
        if (!text.empty())
            EXPECT_TRUE(std::any_of(allocator_calls.begin(), allocator_calls.end(), [&](const AllocatorCall& a) {
                // The match asks for slot 1 with the text's own block and size 0, so releasing
                // some other block does not satisfy it.
                return a.slot == 1 && a.block == string[0] && a.size == 0;
            }));
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].self, r.frame);
        if (text.empty()) EXPECT_EQ(calls[0].args[0], 0x2298a8u);
        EXPECT_EQ(calls[1].self, level);
        // The level receives the actor and a zero, not the text; the text goes to the frame's log
        // alone.
        EXPECT_EQ(calls[1].args, (Words{actor, 0}));
    }
    ExpectHeapHolds({});
}

TEST_F(TextNativesTest, ForwardToTheEngineOnlyForAnActorWithAPlayer) {
    const uint32_t actor = NewActor(), level = NewLevel(actor), engine = NewActor();
    WriteWords(level + 56, {engine});
    WriteWords(0x4486b8, {0x0BADC0DE});
    SetSlot(actor, 4, RecordingAt("event", 3));
    // The message is checked inside the fake, while the native still owns its storage.
    SetSlot(engine, 36, RecordingAt("engine 36", 4, [](GuestContext*, const Words& a) {
                EXPECT_EQ(Wide(a[1]), u"msg");
                return 0u;
            }));
    Fake(0x37290, Recording("find function", 2, [](GuestContext*, auto&) { return 0xF00DF00Du; }));
    // The word at actor + 2480 has not been written yet, so no call is expected. The text must
    // still be released on this path, which the heap check at the end covers.
    RunText(0xf1650, actor, {{HeapText(u"msg")}, {{0xFFFFFF81}}, {{0x77}}});
    EXPECT_TRUE(calls.empty());
    WriteWords(actor + 2480, {0x9A7E1000});
    RunText(0xf1650, actor, {{HeapText(u"msg")}, {{0xFFFFFF81}}, {{0x77}}});
    // The order matters: the function found for the word at 0x4486b8 is the first argument of the
    // actor's slot 4, and the engine is called after that. The engine gets the word from +2480,
    // the text, then the third parameter ahead of the second.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].what, "find function");
    EXPECT_EQ(calls[0].args, (Words{0x0BADC0DE, 0}));
    EXPECT_EQ(calls[1].args, (Words{0xF00DF00D, 0, 0}));
    EXPECT_EQ(calls[2].self, engine);
    EXPECT_EQ(calls[2].args[0], 0x9A7E1000u);
    EXPECT_EQ(calls[2].args[2], 0x77u);
    EXPECT_EQ(calls[2].args[3], 0x81u);  // the byte, zero-extended
    ExpectHeapHolds({});
}

TEST_F(TextNativesTest, DeleteNamedObjectDeletesOnlyAFoundObject) {
    const uint32_t actor = NewActor(), found = NewActor();
    SetSlot(found, 3, RecordingAt("delete", 1));
    uint32_t answer = 0;
    Fake(0x3b760, Cdecl(4, [&](GuestContext*, const Words& a) {
             calls.push_back({"find", 0, 0, a});
             EXPECT_EQ(Wide(a[2]), u"Thing");
             return answer;
         }));
    // Both 0 and 0xFFFFFFFF count as nothing found, so only the find call is made for them. The
    // real object must stay last in this list, because the checks after the loop read the calls of
    // the final pass.
    for (uint32_t a : {0u, 0xFFFFFFFFu, found}) {
        answer = a;
        calls.clear();
        RunText(0xf2d20, actor, {{HeapText(u"Thing")}, {{0xC1A55}}});
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0].args[0], 0xC1A55u);
        EXPECT_EQ(calls[0].args[1], 0u);
        EXPECT_EQ(calls[0].args[3], 0u);
        EXPECT_EQ(calls.size(), a == found ? 2u : 1u);
        // The local for the second parameter is zero before that parameter is evaluated.
        EXPECT_EQ(steps[1].preset[0], 0u);
    }
    EXPECT_EQ(calls.back().self, found);
    EXPECT_EQ(calls.back().args, (Words{1}));
    ExpectHeapHolds({});
}

TEST_F(TextNativesTest, LoadObject140StoresTheCastAndClearsTheHeldObject) {
    const uint32_t actor = NewActor(), held = NewActor(), second_device = AllocData(16);
    // A class word that is not zero skips the registration, which the last part of this test runs
    // by clearing it.
    WriteWords(0x417f14, {0x0C1A5140});
    WriteWords(0x2c2efc, {second_device});
    uint32_t loaded = 0, cast = 0;
    Fake(0x43e40, Cdecl(6, [&](GuestContext*, const Words& a) {
             EXPECT_EQ(a[0], 0x0C1A5140u);
             EXPECT_EQ(Wide(a[2]), u"Pkg.Obj");
             EXPECT_EQ(a[4], 0x2002u);
             return loaded;
         }));
    Fake(0x94660, Cdecl(1, [&](GuestContext*, const Words&) { return cast; }));
    // The answer carries the low 16 bits of the object asked, so the logged values show which
    // object each name came from, and in which order.
    Fake(0x36be0, Recording("full name", 1, [](GuestContext* c, auto&) { return 0xFA000000 | (c->ecx & 0xFFFF); }));
    // The result follows the load and not the cast: in the last row an object is loaded but the
    // cast gives 0, so the result is 1 while the word at +780 becomes 0. A load answer of 0 or
    // 0xFFFFFFFF gives 0 and one event log.
    const struct {
        uint32_t loaded, cast, held;
        uint32_t want_result, want_780;
        size_t event_logs, logs;
    } rows[] = {{0, 0, held, 0, 0, 1, 0},          {0xFFFFFFFF, 0, 0, 0, 0, 1, 0},
                {0x0B1EC700, 0x0B1EC700, 0, 1, 0x0B1EC700, 0, 0},
                {0x0B1EC700, 0, held, 1, 0, 0, 1}};
    for (const auto& row : rows) {
        loaded = row.loaded;
        cast = row.cast;
        logs.clear();
        event_logs.clear();
        // The three words are +772, +776 and +780. The last starts with a marker value, so the
        // rows that expect 0 there prove that it was cleared and not just left alone.
        WriteWords(actor + 772, {row.held, 0, 0x5EEDF00D});
        const Run r = RunText(0xf2e30, actor, {{HeapText(u"Pkg.Obj")}});
        EXPECT_EQ(Result(r), row.want_result);
        EXPECT_EQ(ReadWords(actor + 772, 3), (Words{0, 0, row.want_780}));
        ASSERT_EQ(event_logs.size(), row.event_logs);
        if (row.event_logs) {
            EXPECT_EQ(event_logs[0][0], log_device);
            EXPECT_EQ(event_logs[0][1], 760u);
            EXPECT_EQ(event_logs[0][2], 0x24b1d8u);
        }
        ASSERT_EQ(logs.size(), row.logs);
        if (row.logs)
            EXPECT_EQ(logs[0], (Words{second_device, 0x24b248, 0xFA000000 | (actor & 0xFFFF),
                                      0xFA000000 | (held & 0xFFFF)}));
    }
    // The class is registered and linked on first use.
    WriteWords(0x417f14, {0});
    // The address this fake returns must end up in the word at 0x417f14, after which the link step
    // runs; both happen before the load uses the class.
    Fake(0x61c30, Cdecl(1, [this](GuestContext*, const Words& a) {
             calls.push_back({"register 140", 0, 0, a});
             return 0x0C1A5140u;
         }));
    Fake(0x5fac0, Recording("link 140", 0));
    loaded = 0;
    calls.clear();
    RunText(0xf2e30, actor, {{HeapText(u"Pkg.Obj")}});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "register 140");
    EXPECT_EQ(calls[0].args, (Words{0x230498}));
    EXPECT_EQ(calls[1].what, "link 140");
    EXPECT_EQ(ReadGuestU32(0x417f14), 0x0C1A5140u);
    ExpectHeapHolds({});
}

// ---- the text natives ----

TEST_F(TextNativesTest, TextNativesAnswerEmptyTextsAndTheTravelAddress) {
    const uint32_t actor = NewActor(), level = NewLevel(actor);
    std::u16string passed;
    Fake(0x4b140, Cdecl(1, [&](GuestContext*, const Words& a) {
             passed = Wide(a[0]);
             return 0u;
         }));
    Fake(0x4b460, Cdecl(1, [](GuestContext*, const Words& a) {
             WriteGuestU32(a[0], 0), WriteGuestU32(a[0] + 4, 0), WriteGuestU32(a[0] + 8, 0);
             return a[0];
         }));
    RunText(0xf1770, actor, {{HeapText(u"ignored")}});
    EXPECT_EQ(passed, u"ignored");
    EXPECT_EQ(TextResult(RunText(0xf1840, actor, {{HeapText(u"anything")}})), u"");
    EXPECT_EQ(TextResult(RunText(0xf2fc0, actor, {})), u"");
    // Written against the raw stack: the result's address is at esp + 4 and a zero argument at esp
    // + 8. The callee removes both along with the return address, hence the 12 added to esp.
    Fake(0x110020, [this, level](GuestContext* c) {
        EXPECT_EQ(c->ecx, level + 60);
        EXPECT_EQ(ReadGuestU32(c->esp + 8), 0u);
        const uint32_t result = ReadGuestU32(c->esp + 4);
        EXPECT_EQ(ReadWords(result, 3), (Words{0, 0, 0}));  // the temporary starts empty
        Construct(c, result, u"tarn://host:7777/Map", 0x110040);
        c->eax = result;
        c->esp += 12;
    });
    const Run url = RunText(0xf1940, actor, {});
    EXPECT_EQ(TextResult(url), u"tarn://host:7777/Map");
    WriteWideText(0x252094, u"%s#%d");
    // The formatter takes a variable number of arguments, so its caller removes them and this fake
    // drops only the return address.
    Fake(0x31d70, [this](GuestContext* c) {
        const uint32_t result = ReadGuestU32(c->esp + 4);
        EXPECT_EQ(Wide(ReadGuestU32(c->esp + 8)), u"%s#%d");
        std::u16string out = Wide(ReadGuestU32(c->esp + 12)) + u"#";
        for (char ch : std::to_string(static_cast<int32_t>(ReadGuestU32(c->esp + 16)))) out.push_back(ch);
        Construct(c, result, out, 0x31d90);
        c->eax = result;
        c->esp += 4;
    });
    const Words host = HeapText(u"example.org");
    // The host string sits at level + 72 to +80 and the port at +84. 0xFFFFD8F1 is -9999 as a
    // signed word, so the port has to be formatted with its sign.
    WriteWords(level + 72, {host[0], host[1], host[2], 0xFFFFD8F1});
    EXPECT_EQ(TextResult(RunText(0xf19d0, actor, {})), u"example.org#-9999");
    // The count is now 0 while the data address still points at the old host text. The expected
    // result has no host, so the native must go by the count.
    WriteWords(level + 72, {host[0], 0, 0, 27015});
    EXPECT_EQ(TextResult(RunText(0xf19d0, actor, {})), u"#27015");
}

// ---- the markers, the command output, the creation and the map ----

struct MarkerTest : TextNativesTest {
    // The three markers are read from guest memory, so the test supplies its own: %1 takes the
    // first text, $B the second and #z the third.
    void SetUp() override {
        TextNativesTest::SetUp();
        WriteWideText(0x2523f0, u"%1");
        WriteWideText(0x2523e8, u"$B");
        WriteWideText(0x2523e0, u"#z");
    }
    std::u16string Replace(const std::u16string& a, const std::u16string& b, const std::u16string& c,
                           const std::u16string& t) {
        const uint32_t actor = NewActor();
        const Run r = RunText(0xf3af0, actor, {{HeapText(a)}, {HeapText(b)}, {HeapText(c)}, {HeapText(t)}});
        // The four texts and every text made on the way are released: only the results stay.
        if (Result(r) != 0) results.push_back(Result(r));
        ExpectHeapHolds(results);
        return TextResult(r);
    }
    // Storage of the results returned so far. Nothing releases them between runs, so the list
    // grows and every later heap check has to include the earlier ones.
    std::vector<uint32_t> results;
};

TEST_F(MarkerTest, EachMarkerIsReplacedAtItsFirstOccurrenceInTheTextMadeSoFar) {
    // The markers are handled in the order %1, $B, #z, once each. In the fifth row %1 becomes $B!,
    // its $B becomes #z, and that #z becomes end, giving end!. In the third row the second %1
    // stays, since only one occurrence is replaced.
    const struct {
        std::u16string a, b, c, t, want;
    } rows[] = {
        {u"X", u"Y", u"Z", u"a%1b$B", u"aXbY"},
        {u"X", u"Y", u"Z", u"$B", u"Y"},
        {u"X", u"Y", u"Z", u"%1%1", u"X%1"},
        {u"", u"Y", u"Z", u"<%1>", u"<>"},
        {u"$B!", u"#z", u"end", u"%1", u"end!"},  // markers a text brings in are replaced later
        {u"X", u"Y", u"Z", u"none here", u"none here"},
        {u"X", u"Y", u"Z", u"", u""},
        {u"X", u"Y", u"Z", u"#z", u"Z"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Replace(row.a, row.b, row.c, row.t), row.want) << std::string(row.t.begin(), row.t.end());
    }
    // The entry two bytes earlier runs the same code.
    const uint32_t actor = NewActor();
    // The markers stand in reverse order in the text, so the expected 321 shows that each is
    // matched by its own spelling and not by its position.
    const Run r = RunText(0xf3aee, actor, {{HeapText(u"1")}, {HeapText(u"2")}, {HeapText(u"3")}, {HeapText(u"#z$B%1")}});
    EXPECT_EQ(TextResult(r), u"321");
    results.push_back(Result(r));
    ExpectHeapHolds(results);
}

TEST_F(TextNativesTest, CommandOutputCollectsWhatTheCommandPrints) {
    // The command interface is the engine object's second interface: its table at +40.
    const uint32_t actor = NewActor(), level = NewLevel(actor), engine = AllocData(64), table = AllocData(16);
    WriteWords(level + 56, {engine});
    WriteWords(engine + 40, {table});
    std::u16string printed;
    uint32_t device = 0, command = 0;
    // Slot 0 of the interface receives the interface address, engine + 40, as its object, not the
    // engine itself. Its two arguments are the command text and an output device.
    WriteWords(table, {FakeAt([&](GuestContext* c) {
                EXPECT_EQ(c->ecx, engine + 40);
                command = ReadGuestU32(c->esp + 4);
                device = ReadGuestU32(c->esp + 8);
                EXPECT_EQ(ReadGuestU32(device), 0x229c94u);
                EXPECT_EQ(ReadGuestU32(device + 8), 0u);  // its string starts empty
                if (!printed.empty()) {
                    PutWide(scratch, printed);
                    // Printing is imitated by the engine's own routine at 0x12080 working on the
                    // device's string at +4, so the storage is real guest heap and its release can
                    // be checked.
                    guest::CallThiscall(c, 0x12345, 0x12080u, device + 4, scratch);
                }
                c->esp += 12;
            })});
    printed = u"60 fps";
    const Run r = RunText(0xf39d0, actor, {{HeapText(u"stat fps")}});
    EXPECT_EQ(Wide(command), u"stat fps");
    EXPECT_EQ(TextResult(r), u"60 fps");
    printed.clear();
    const Run quiet = RunText(0xf39d0, actor, {{HeapText(u"stat fps")}});
    EXPECT_EQ(TextResult(quiet), u"");
    // An empty command goes to the interface as the empty text.
    const Run empty = RunText(0xf39d0, actor, {{Words{0, 0, 0}}});
    EXPECT_EQ(TextResult(empty), u"");
    EXPECT_EQ(command, 0x2298a8u);
    // The commands and the device's texts are released; only the results keep storage.
    ExpectHeapHolds({Result(r), Result(quiet), Result(empty)});
}

TEST_F(TextNativesTest, EachCreationMakesANewObject104EWithTheText) {
    const uint32_t package = 0x7A0C0000;
    // A zero class word makes the first creation register and link the class. The second finds it
    // filled in, which is why one register call is expected for two objects.
    WriteWords(0x448394, {0});
    Fake(0x823b0, Cdecl(1, [this](GuestContext*, const Words& a) {
             calls.push_back({"register", 0, 0, a});
             return 0x0C1A5104u;
         }));
    Fake(0x7f5d0, Cdecl(0, [this](GuestContext*, const Words&) {
             calls.push_back({"link", 0, 0, {}});
             return 0u;
         }));
    Fake(0x365f0, Cdecl(0, [](GuestContext*, const Words&) { return package; }));
    bool refuse = false;
    // The seven arguments are the class, the package, three zeros, the word at 0x296194 and a
    // zero. The checks after the loop compare them exactly.
    Fake(0x3e480, Cdecl(7, [this, &refuse](GuestContext*, const Words& a) {
             calls.push_back({"allocate", 0, 0, a});
             if (refuse) return 0u;
             const uint32_t object = AllocData(128);
             WriteWords(object + 92, {0, 0, 0});   // the text as the class defaults give it: empty
             return object;
         }));
    Fake(0x81b30, Recording("construct", 0, [](GuestContext* c, auto&) { return c->ecx; }));
    WriteWords(0x296194, {0xE4404DE5});
    std::vector<uint32_t> made;
    for (int i = 0; i < 2; ++i) {
        const Run r = RunText(0xf4230, 0x0BADF00D, {{HeapText(u"Same")}});
        made.push_back(Result(r));
        EXPECT_EQ(StringAt(made.back() + 92), u"Same");
    }
    // The same text is used twice, so an implementation that reused an object by its text would
    // fail here.
    EXPECT_NE(made[0], made[1]);
    EXPECT_EQ(Calls("register").size(), 1u);
    EXPECT_EQ(Calls("register")[0].args, (Words{0x230498}));
    ASSERT_EQ(Calls("allocate").size(), 2u);
    EXPECT_EQ(Calls("allocate")[0].args, (Words{0x0C1A5104, package, 0, 0, 0, 0xE4404DE5, 0}));
    EXPECT_EQ(Calls("construct")[1].self, made[1]);
    // The parameter strings are gone, and each object owns a separate block for its text at +92.
    ExpectHeapHolds({ReadGuestU32(made[0] + 92), ReadGuestU32(made[1] + 92)});
    // No object: nothing is constructed or written through it, the result is 0 and the
    // text is released.
    refuse = true;
    calls.clear();
    // The 32 words span the 128 bytes an object would take, so a write through a null object, such
    // as its text at +92, would be noticed.
    const std::vector<uint32_t> page_zero = ReadWords(0, 32);
    EXPECT_EQ(Result(RunText(0xf4230, 0x0BADF00D, {{HeapText(u"None")}})), 0u);
    EXPECT_TRUE(Calls("construct").empty());
    EXPECT_EQ(ReadWords(0, 32), page_zero);
    ExpectHeapHolds({ReadGuestU32(made[0] + 92), ReadGuestU32(made[1] + 92)});
    refuse = false;

    // The entry inside the prologue (after its read of fs:[0]) runs the rest of it.
    const uint32_t code = AllocData(4), frame = AllocData(32), result = AllocData(4);
    WriteWords(frame, {0, 0, frame_object, code});
    const uint8_t op = kFirstOpcode;
    WriteBytes(code, &op, 1);
    // The byte 0x16 follows the opcode and ends the parameter list. The native steps over both
    // bytes, so the code pointer is expected at code + 2.
    WriteBytes(code + 1, "\x16", 1);
    const Words text = HeapText(u"By entry");
    // The handler stands for evaluating the text parameter: it copies the string's three words to
    // the destination at esp + 8 and leaves the frame's code pointer alone.
    const uint32_t handler = FakeAt([text](GuestContext* c) {
        const uint32_t to = ReadGuestU32(c->esp + 8);
        for (uint32_t w = 0; w < 3; ++w) WriteGuestU32(to + 4 * w, text[w]);
        c->esp += 12;
    });
    WriteWords(kNativeTable + 4 * op, {handler});
    PrepareCall({frame, result});
    // Saved before the prologue is imitated, to check afterwards that the stack and the exception
    // chain are back as the caller left them.
    const uint32_t entry_esp = ctx.esp, head = ReadGuestU32(kpcr);
    // These steps do by hand what precedes the entry: save ebp, set the new frame, push the state
    // -1 and the handler address, and load the old chain head into eax. Their order fixes the
    // stack layout that the rest of the native relies on.
    guest::Push(&ctx, ctx.ebp);
    ctx.ebp = ctx.esp;
    guest::Push(&ctx, 0xFFFFFFFFu);
    guest::Push(&ctx, 0x1a31a0u);
    ctx.eax = head;
    ctx.ecx = 0x0BADF00D;
    LookupGuestFunction(0xf4240)(&ctx);
    // The native removes the return address and its two arguments, 12 bytes in all.
    EXPECT_EQ(ctx.esp, entry_esp + 12);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_EQ(StringAt(ReadGuestU32(result) + 92), u"By entry");
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 2);
}

TEST_F(TextNativesTest, MapNameTextNeedsTheMapObject) {
    const uint32_t actor = NewActor(), map = AllocData(80);
    WriteWideText(0x25225c, u"no map");
    // Only the low byte of the answer is meaningful: 0xABCDEF00 must give the result 0 and
    // 0xABCDEF01 the result 1, so the upper bits have to be dropped.
    Fake(0x62d50, Recording("map set", 2, [](GuestContext*, const Words& a) {
             return Wide(a[0]).find(u'.') == std::u16string::npos ? 0xABCDEF00u : 0xABCDEF01u;
         }));
    // The parameters' locals start empty (the native's stack holds stale words) and lie
    // below the frame's catch and throw slots at ebp-0x18 and ebp-0x14.
    uint32_t ebp = 0;
    // ebp is captured while the second parameter is evaluated, when the native's frame is in
    // place, so the positions of its locals can be checked afterwards.
    const Run none = RunText(0xf3540, actor, {{HeapText(u"a.b")}, {{0}, 0, [&] { ebp = ctx.ebp; }}});
    EXPECT_EQ(Result(none), 0u);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].preset, (Words{0, 0, 0}));
    EXPECT_EQ(steps[1].preset[0], 0u);
    // The string takes 12 bytes and the value the next 4, ending at ebp - 0x18. That puts the
    // value at ebp - 0x1c and the string at ebp - 0x28.
    EXPECT_EQ(steps[1].destination, steps[0].destination + 12);
    EXPECT_EQ(steps[1].destination + 4, ebp - 0x18);
    ASSERT_EQ(Calls("log").size(), 1u);
    EXPECT_EQ(Calls("log")[0].self, none.frame);
    EXPECT_EQ(Calls("log")[0].args, (Words{0x25225c}));
    WriteWords(actor + 784, {map});
    EXPECT_EQ(Result(RunText(0xf3540, actor, {{HeapText(u"Pkg.Group.Name")}, {{0}}})), 1u);
    EXPECT_EQ(Result(RunText(0xf3540, actor, {{HeapText(u"NoDot")}, {{0x4545}}})), 0u);
    // An empty text is handed on as the image's empty text.
    RunText(0xf3540, actor, {{HeapText(std::u16string())}, {{0x4646}}});
    const auto set = Calls("map set");
    // The run without a map object made no call, so the three recorded ones belong to the later
    // runs.
    ASSERT_EQ(set.size(), 3u);
    EXPECT_EQ(set[0].self, map);
    EXPECT_EQ(set[1].args[1], 0x4545u);
    EXPECT_EQ(set[2].args, (Words{0x2298a8, 0x4646}));
    ExpectHeapHolds({});
}
}  // namespace

namespace {
// The natives under host guards name themselves when another exception passes their callee;
// the text of a native whose frame only releases it goes when an exception passes.
TEST_F(TextNativesTest, HostGuardsNameTheNativesAndUnwindActionsReleaseTheirTexts) {
    const uint32_t actor = NewActor(), level = NewLevel(actor);
    WriteWords(0x417f14, {0x0C1A5140});
    for (uint32_t at : {0x4b140u, 0x4b460u, 0x3b760u, 0x43e40u})
        Fake(at, [this, at](GuestContext* c) {
            PassHostGuardsAt(c, at);
            // The result string's count is set to 0, so the native returning from this fake finds
            // an empty text and not stale words.
            if (at == 0x4b460) WriteGuestU32(ReadGuestU32(c->esp + 4) + 4, 0);
            c->eax = 0;
            c->esp += 4;
        });
    // Each row gives a label, the address of the native's name text, the callee through which the
    // exception passes and the run that reaches it.
    ExpectGuardedRoutinesNameThemselves({
        {"text to noop", 0x252008, 0x4b140, [&] { RunText(0xf1770, actor, {{HeapText(u"t")}}); }},
        {"empty text of", 0x252050, 0x4b460, [&] { RunText(0xf1840, actor, {{HeapText(u"t")}}); }},
        {"delete named", 0x2520e4, 0x3b760, [&] { RunText(0xf2d20, actor, {{HeapText(u"t")}, {{1}}}); }},
        {"load object140", 0x252124, 0x43e40, [&] { RunText(0xf2e30, actor, {{HeapText(u"t")}}); }},
    });
    // The empty-text native's guard is in the script form: its name, then its position.
    WriteWideText(0x2298a8, u"x");  // a text of one character, so that its length is asked for
    Fake(0x36be0, Stdcall(1, [](GuestContext*, const Words&) { return 0x2298a8u; }));
    const uint32_t node = AllocData(80);
    // The code offset is stored at node + 72. The fake below links the node into the frame at +4,
    // where the guard looks for it.
    WriteWords(node + 72, {0x00C0DE00});
    Fake(0x13610, [this, node](GuestContext* c) {
        // The guard's record holds the frame (+16): its node, for the code offset.
        for (uint32_t reg = ReadGuestU32(c->fs_base); reg != 0xFFFFFFFF; reg = ReadGuestU32(reg))
            if (ReadGuestU32(reg + 4) == kHostGuardHandler) WriteWords(ReadGuestU32(reg + 16) + 4, {node});
        PassHostGuards(c);
        c->eax = 1;
    });
    history.clear();
    RunText(0xf2fc0, actor, {});
    ExpectLines(history, {{0x229994, 0x252158}, {0x22f488}});
    // The one-character text and the replaced length routine would disturb the strings built
    // below, so both are put back first.
    WriteWideText(0x2298a8, u"");
    InstallWideTextLeaves();

    const Words text = HeapText(u"released");
    bool released = false;
    SetSlot(level, 38, FakeAt([&](GuestContext* c) {
                const std::vector<uint32_t> open = HostRegistrations(c);
                EXPECT_EQ(open.size(), 2u);  // the unwind action: its release and the string
                EXPECT_EQ(open[0], 0x11e90u);
                // The native also releases the text on its normal way out. The heap is therefore
                // examined inside the call, where only the unwind action can have released it.
                PassHostUnwindActions(c);
                released = heap_blocks.count(text[0]) == 0;
                c->esp += 12;
            }));
    RunText(0xf1590, actor, {{text}});
    EXPECT_TRUE(released);
}
}  // namespace
