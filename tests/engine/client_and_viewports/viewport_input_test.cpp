// The viewport input object (class, field lookups, binding commands, key events, frame
// tick and reset, command lines and key filter) over fakes of the text parsing, the name
// table, the memory cache, the output devices and the class routines.
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

using Args = std::vector<uint32_t>;

// Guest addresses of the routines the tests call, with the object passed in ecx. kExecCommand
// differs in its receiver: it takes input + 40, the command interface inside the object, while the
// others take the start of the object. Passing the wrong one of the two shifts every field offset
// by 40 bytes.
constexpr uint32_t kExecCommand = 0x9fea0, kKeyName = 0xa0790, kFindKey = 0xa0870, kProcessKey = 0xa0350,
                   kRunWithValue = 0xa0a70, kTick = 0xa04f0, kReset = 0xa0b50, kInit = 0x9fdf0, kFilter = 0x9f6a0,
                   kTextLines = 0x9f5b0, kFindByte = 0x9fbb0, kFindFloat = 0x9fcd0;
// kLogGlobal and kNameEntries are words that hold pointers, filled in by SetUp. The first leads to
// the log device, the second to a table of name entries indexed by the number that Name hands out.
constexpr uint32_t kEmpty = 0x2298a8, kLogGlobal = 0x296190, kNameEntries = 0x381030;
// Image floats: distinctive, full mantissas.
constexpr float kThreshold = 0.0137283951f, kAxisK = 0.378415912f, kStillTime = 0.0166711807f,
                kScaleNumerator = 0.0333219171f, kMagnitudeNumerator = 2.71831918f, kSpeedLimit = 1.93750417f;

// The word of a float as the guest stores it.
uint32_t W(float f) { return guest::F32Word(f); }
// Widens char by char with no decoding, so it suits the ASCII names and numbers built in these
// tests; a multi-byte character would come out as several units.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// A line feed is not a blank here. The fake token reader therefore keeps a line feed inside a
// token, and the word match refuses a word followed by one; splitting at line feeds is left to the
// line-parsing fake.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Wires one input object to a viewport, client, actor and key enumeration in guest memory and
// gives it a table of virtual slots. A test sets guest words, calls a routine by address, then
// checks the words left behind and the vectors the fakes filled. A test may call Fake or Slot
// again for a target set up here, and the later one then takes effect, which several tests below
// depend on.
struct InputTest : EngineFixture {
    // The input object, its viewport, client and actor, the classes, structures and fields are
    // engine objects: the object allocator hands each one out zero-filled under its class's
    // defaults, so the fields a test leaves unset are zero as in the game.
    uint32_t NewObject(uint32_t size, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        // The file and line defaults are evaluated where NewObject is called, so the allocation is
        // attributed to the test that asked for it and not to this line.
        return AllocZeroedData(size, file, line);
    }
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWideText(kEmpty, u"");
        // The routines read these texts by address, so what stands here decides which command
        // words match and which messages are printed. CommandFailuresPrintAndReport1 expects "no
        // byte", "no toggle" and "bad axis" exactly as spelled here, and the marker tests count on
        // "SecondVp" being 8 characters long.
        const std::pair<uint32_t, std::u16string> texts[] = {
            {0x24b82c, u"Button"}, {0x24b7f8, u"Pulse"},      {0x24b7e8, u"Toggle"},  {0x24b7b4, u"Axis"},
            {0x24b758, u"KeyName"}, {0x24b740, u"KeyBinding"}, {0x24b7a4, u"Speed="}, {0x24b78c, u"DeadZone="},
            {0x24b804, u"no byte"}, {0x24b7c0, u"no toggle"},  {0x24b768, u"bad axis"}, {0x24b5e8, u"OnRelease"},
            {0x246560, u"SecondVp"}, {0x24b8ec, u"IK_%s"},     {0x24b9b8, u"%s %f"}};
        for (const auto& [at, text] : texts) WriteWideText(at, text);
        // The same constants go into guest memory and into the expected formulas of the tests, so
        // both sides change together. The word at 0x24b898 is also rewritten row by row in
        // TickDerivesTheAxisMagnitudesOfAnActor3428.
        WriteFloat(0x22a038, kThreshold);
        WriteFloat(0x240334, kAxisK);
        WriteFloat(0x23120c, kStillTime);
        WriteFloat(0x23d974, kScaleNumerator);
        WriteFloat(0x22f1d4, kMagnitudeNumerator);
        WriteFloat(0x24b898, kSpeedLimit);
        // Image words the tests set: as the game image starts them.
        for (uint32_t global : {0x448b78u, 0x2c5144u, 0x448bc0u, 0x385168u, 0x385174u, 0x448b74u})
            WriteWords(global, {0});
        // The device serves only as an identity: the fakes record its address and the tests
        // compare that, so nothing needs to be stored in the block.
        log_device = AllocData(16);
        WriteWords(kLogGlobal, {log_device});
        WriteWords(kNameEntries, {name_entries = AllocData(4 * 0x1000)});

        input = NewObject(4016 + 4);  // the record, then room for the byte after its key table that the key rows check
        vtable = AllocData(256);
        WriteWords(input, {vtable});
        WriteWords(input + 40, {0x24b92c});
        viewport = NewObject(300);
        actor = NewObject(3428);
        actor_class = NewObject(1280);
        WriteWords(actor + 36, {actor_class});
        // The link from the viewport to its actor is the word tests set to 0 to get the case of no
        // actor. The actor block itself stays allocated, so they can still check that none of its
        // fields were touched.
        WriteWords(viewport + 48, {actor});
        WriteWords(input + 3744, {viewport});
        client = NewObject(64);
        WriteWords(viewport + 24, {client});
        // One viewport by default, so a binding that contains the second viewport's marker runs
        // whole on this object. TheMarkerSendsTheRestToTheSecondViewport writes 2 here to switch
        // the split on.
        WriteWords(client + 48, {1});
        // The key enumeration: every key named "IK_K<code>", key 9 "IK_" alone, key 10 "IK_A".
        key_enum = NewObject(64);
        WriteWords(input + 3748, {key_enum});
        const uint32_t list = AllocData(4 * 255);
        // The list pointer comes first and the count second, as the fake search at 0xf0a90 reads
        // them. A key's code is its position in this list, so valid codes run from 0 to 254 and
        // 255 is the first one outside.
        WriteWords(key_enum + 52, {list, 255, 255});
        for (uint32_t k = 0; k < 255; ++k) {
            // Keys 9 and 10 hold the shortest names: with the "IK_" prefix taken off, key 9 leaves
            // an empty text and key 10 leaves "A". The query test expects both to be printed that
            // way.
            const std::string name = k == 9 ? "IK_" : k == 10 ? "IK_A" : "IK_K" + std::to_string(k);
            WriteWords(list + 4 * k, {Name(Wide(name))});
        }

        // Slots: key name and key lookup are the real ones; the field lookups, the command
        // text execution and the key event are recorded.
        Slot(116, kKeyName);
        Slot(120, kFindKey);
        // The two field lookups are told apart by the kind they record, 1 for a byte field and 2
        // for a float field. They return whatever address the test put in byte_field or
        // float_field, where 0 stands for a field not found. Tests of the real lookups call
        // kFindByte and kFindFloat directly and so bypass these slots.
        Slot(124, FakeAt(Stdcall(2, [this](GuestContext*, const Args& a) {
                 lookups.push_back({1, a[0], ReadWideText(a[1])});
                 return byte_field;
             })));
        Slot(128, FakeAt(Stdcall(2, [this](GuestContext*, const Args& a) {
                 lookups.push_back({2, a[0], ReadWideText(a[1])});
                 return float_field;
             })));
        // The event words and the alias flag are copied at the moment the text runs. They have to
        // be taken here, because the callers put them back to 0 afterwards and a check made after
        // the call would see only the cleared values.
        Slot(132, FakeAt(Stdcall(2, [this](GuestContext* c, const Args& a) {
                 runs.push_back({c->ecx, ReadWideText(a[0]), a[1], ReadGuestU32(c->ecx + 3752),
                                 ReadGuestU32(c->ecx + 3756), ReadGuestU32(0x448b78)});
                 if (run_nested) {
                     // An alias's text goes through the handler again.
                     ctx_nested_result = CallNested(c, a[0], a[1]);
                 }
                 // A result no test expects: key events and aliases must report 1 whatever the run
                 // returned, so a routine that passed this value through would fail their checks.
                 return 0x5EEDu;
             })));
        Slot(100, FakeAt(Stdcall(4, [this](GuestContext* c, const Args& a) {
                 events.push_back({c->ecx, a[0], a[1], a[2], a[3]});
                 return 1u;
             })));
        Slot(112, FakeAt(Stdcall(0, [this](GuestContext* c, const Args&) {
                 resets.push_back(c->ecx);
                 return 0u;
             })));

        // Text parsing as the engine's routines have it.
        Fake(0x30eb0, Cdecl(2, [this](GuestContext*, const Args& a) {
                 // On a miss as on a match the stream moves past the leading blanks.
                 uint32_t p = ReadGuestU32(a[0]);
                 while (IsBlank(ReadGuestU16(p))) p += 2;
                 WriteGuestU32(a[0], p);
                 const std::u16string word = ReadWideText(a[1]);
                 // The comparison ignores case, which the "toggle  bFire" row needs. If the text
                 // is shorter than the word, its terminator differs from the next letter and the
                 // loop returns there, so it reads no further.
                 for (size_t i = 0; i < word.size(); ++i)
                     if (std::towlower(ReadGuestU16(p + 2 * i)) != std::towlower(word[i])) return 0u;
                 p += 2 * word.size();
                 // The word must end at a blank or at the end of the text, so "Buttons" does not
                 // match "Button". On such a miss the stream keeps its place after the leading
                 // blanks and the next command word can be tried from the same spot; on a match it
                 // moves on to the argument.
                 const char16_t next = ReadGuestU16(p);
                 if (next != 0 && !IsBlank(next)) return 0u;
                 while (IsBlank(ReadGuestU16(p))) p += 2;
                 WriteGuestU32(a[0], p);
                 return 1u;
             }));
        Fake(0x31160, Cdecl(4, [this](GuestContext*, const Args& a) {
                 EXPECT_EQ(a[2], 256u);
                 uint32_t p = ReadGuestU32(a[0]);
                 while (IsBlank(ReadGuestU16(p))) p += 2;
                 std::u16string token;
                 while (ReadGuestU16(p) != 0 && !IsBlank(ReadGuestU16(p))) token += ReadGuestU16(p), p += 2;
                 WriteWideText(a[1], token);
                 WriteGuestU32(a[0], p);
                 // An empty token reports 0. That is how "Pulse" or "Axis" with nothing after it
                 // reaches the failure message even though the actor and the field are present.
                 return token.empty() ? 0u : 1u;
             }));
        Fake(0x30c40, Cdecl(3, [this](GuestContext*, const Args& a) {
                 const std::u16string text = ReadWideText(a[0]), key = ReadWideText(a[1]);
                 const size_t at = text.find(key);
                 if (at == std::u16string::npos) return 0u;
                 std::string rest;
                 for (char16_t ch : text.substr(at + key.size())) rest += static_cast<char>(ch);
                 // The number is read from just after the key and stops at the first character
                 // that cannot belong to it, so " Speed=1.5 DeadZone=0.01" gives 1.5 for "Speed=".
                 // When the key is absent the destination is not written, which leaves the
                 // caller's default in force.
                 WriteFloat(a[2], std::strtof(rest.c_str(), nullptr));
                 return 1u;
             }));
        Fake(0x13690, Cdecl(1, [this](GuestContext*, const Args& a) {
                 std::string s;
                 for (char16_t ch : ReadWideText(a[0])) s += static_cast<char>(ch);
                 // A negative number wraps to a large unsigned one: "-1" becomes 0xFFFFFFFF, the
                 // code the KeyName -1 row uses to test the range check from below.
                 return static_cast<uint32_t>(std::atoi(s.c_str()));
             }));
        Fake(0x13610, Cdecl(1, [this](GuestContext*, const Args& a) {
                 return static_cast<uint32_t>(ReadWideText(a[0]).size());
             }));
        Fake(0x13620, Cdecl(2, [this](GuestContext*, const Args& a) {
                 const size_t at = ReadWideText(a[0]).find(ReadWideText(a[1]));
                 // The result is a guest address inside the searched text, or 0 for no match. Two
                 // bytes per character are added, so a match at index 5 lies 10 bytes into the
                 // text.
                 return at == std::u16string::npos ? 0u : a[0] + 2 * static_cast<uint32_t>(at);
             }));
        Fake(0x138d0, [this](GuestContext* c) {  // wcs_format_1024 (destination, "IK_%s", text)
            const uint32_t dst = ReadGuestU32(c->esp + 4);
            EXPECT_EQ(ReadGuestU32(c->esp + 8), 0x24b8ecu);
            std::u16string out = u"IK_" + ReadWideText(ReadGuestU32(c->esp + 12));
            // At most 1023 characters are kept, which with the terminator makes the 1024 units the
            // destination is filled to.
            if (out.size() > 1023) out.resize(1023);
            WriteWideText(dst, out);
            // Only the return address is popped. The arguments belong to the caller, which removes
            // them itself after a call with a variable number of arguments.
            c->esp += 4;
        });
        Fake(0x33280, Stdcall(2, [this](GuestContext* c, const Args& a) {
                 EXPECT_EQ(a[1], 0u);  // looked up, never added
                 const auto it = names.find(ReadWideText(a[0]));
                 // The result is written to the address in ecx, and that address is returned too.
                 // Index 0 means that no such name exists; Name starts at 0x300, so a registered
                 // name cannot be mistaken for it.
                 WriteGuestU32(c->ecx, it == names.end() ? 0 : it->second);
                 return c->ecx;
             }));
        Fake(0xf0a90, Stdcall(2, [](GuestContext* c, const Args& a) {
                 // The index runs from 0 and stays at the first match, or at the count.
                 const uint32_t want = ReadGuestU32(a[0]);
                 uint32_t i = 0;
                 for (; i < ReadGuestU32(c->ecx + 4); ++i)
                     if (ReadGuestU32(ReadGuestU32(c->ecx) + 4 * i) == want) break;
                 WriteGuestU32(a[1], i);
                 return i < ReadGuestU32(c->ecx + 4) ? 1u : 0u;
             }));
        Fake(0x2f880, Stdcall(1, [this](GuestContext* c, const Args& a) {
                 logs.push_back({c->ecx, ReadWideText(a[0])});
                 return 0u;
             }));
        // A second way to print, with the device as the first argument where the one above takes
        // it in ecx. Both append to the same vector, so the tests check the device and the text
        // without depending on which of the two a command uses.
        Fake(0x2f910, Cdecl(2, [this](GuestContext*, const Args& a) {
                 logs.push_back({a[0], ReadWideText(a[1])});
                 return 0u;
             }));
        Fake(0x30330, Stdcall(1, [this](GuestContext* c, const Args& a) {
                 EXPECT_EQ(a[0], 2u);
                 destroyed.push_back(c->ecx);
                 return 0u;
             }));
        Fake(0x11e90, Stdcall(0, [this](GuestContext* c, const Args&) {
                 destroyed.push_back(c->ecx);
                 return 0u;
             }));
        // The class is just a token here. The type test below compares it with this value and
        // answers from actor_is_3428, so no class record is needed until FieldsTest, where the
        // tick walks real records.
        Fake(0x500e0, Cdecl(0, [](GuestContext*, const Args&) { return 0xA3428Cu; }));
        Fake(0x11c60, Stdcall(1, [this](GuestContext* c, const Args& a) {
                 EXPECT_EQ(c->ecx, actor);
                 EXPECT_EQ(a[0], 0xA3428Cu);
                 return actor_is_3428 ? 1u : 0u;
             }));
    }
    // The offset is in bytes, not in slots. The second input object of the marker test points to
    // the same table, so a slot set here serves both objects and the recorded ecx tells which one
    // was called.
    void Slot(uint32_t offset, uint32_t target) { WriteWords(vtable + offset, {target}); }
    // The same text keeps the index it was first given, so names can be compared by index alone,
    // as the key list, the aliases and the fields do. The text is also stored in guest memory at
    // +12 of the entry, for routines that go from an index back to characters.
    uint32_t Name(const std::u16string& text) {
        if (!names.count(text)) {
            // Gaps of 7 keep the indexes from being neighbours or equal to key codes. The table
            // has 0x1000 entries, so 476 names fit (0x300 + 7 * 475 = 4093); SetUp already takes
            // 255 of them for the keys.
            const uint32_t index = 0x300 + static_cast<uint32_t>(names.size()) * 7;
            names[text] = index;
            const uint32_t entry = AllocData(16 + 2 * static_cast<uint32_t>(text.size()) + 2);
            WriteWideText(entry + 12, text);
            WriteWords(name_entries + 4 * index, {entry});
        }
        return names[text];
    }
    // A counted wide string holding `text` (count with its terminator), or an empty one.
    void SetString(uint32_t at, const std::u16string& text) {
        if (text.empty()) {
            // An empty string gets a pointer that must not be followed. Routines have to decide by
            // the count of 0; one that read the data first would go to 0xDEAD0000 instead of
            // finding an empty text.
            WriteWords(at, {0xDEAD0000, 0, 0});
            return;
        }
        const uint32_t data = AllocData(2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(data, text);
        // The count includes the terminator, so "Jump" is stored as 5 and 5. The value 1 is thus a
        // string with no characters, a case the key event test builds by hand.
        WriteWords(at, {data, static_cast<uint32_t>(text.size()) + 1, static_cast<uint32_t>(text.size()) + 1});
    }
    uint32_t Command(const std::u16string& text, uint32_t device = 0xDE71CE) {
        const uint32_t t = AllocData(2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(t, text);
        // The call goes to the command interface at +40. The returned word says whether the
        // command was recognised: 1 for a command that failed with a message too, 0 for text that
        // is neither a command nor an alias.
        return CallThiscall(kExecCommand, input + 40, {t, device});
    }
    // Re-enters the command routine from inside a fake, on the stack of the guest call still in
    // progress. The arguments are pushed last first, then a return address; the routine pops all
    // three itself. eax is put back afterwards, and the result is handed over as an ordinary
    // value.
    uint32_t CallNested(GuestContext* c, uint32_t text, uint32_t device) {
        const uint32_t saved_eax = c->eax;
        Push(c, device);
        Push(c, text);
        Push(c, 0x9feaa);
        c->ecx = input + 40;
        LookupGuestFunction(kExecCommand)(c);
        const uint32_t r = c->eax;
        c->eax = saved_eax;
        return r;
    }
    static void Push(GuestContext* c, uint32_t v) {
        c->esp -= 4;
        WriteGuestU32(c->esp, v);
    }
    // Writes the current event: the action word at +3752 and the delta's float bits at +3756. The
    // binding commands take no event argument and read these words, so they must be set before
    // Command is called.
    void SetAction(uint32_t action, float delta) { WriteWords(input + 3752, {action, W(delta)}); }

    struct Lookup {
        int kind;
        uint32_t object;
        std::u16string name;
        bool operator==(const Lookup&) const = default;
    };
    // One run of a command text. The last three words are the state seen during the run: the
    // event's action and delta, and the alias flag at 0x448b78.
    struct Run {
        uint32_t object;
        std::u16string text;
        uint32_t device, action, delta, alias_flag;
    };
    struct Log {
        uint32_t device;
        std::u16string text;
        bool operator==(const Log&) const = default;
    };
    uint32_t input = 0, vtable = 0, viewport = 0, actor = 0, actor_class = 0, client = 0, key_enum = 0,
             log_device = 0, name_entries = 0;
    uint32_t byte_field = 0, float_field = 0;
    bool actor_is_3428 = false, run_nested = false;
    // Starts at a value the handler does not return, so a nested call that never took place cannot
    // pass for the expected 0.
    uint32_t ctx_nested_result = 0xFFFF;
    std::map<std::u16string, uint32_t> names;
    std::vector<Lookup> lookups;
    std::vector<Run> runs;
    std::vector<Log> logs;
    std::vector<Args> events;
    std::vector<uint32_t> resets, destroyed;
};

// ---- key filter and command lines ----

TEST_F(InputTest, KeyFilterReportsAKeyDownOnceAndUpOnce) {
    struct Row {
        uint32_t key, action, down_before, result, down_after;
    };
    // Action 1 reports a key only when it was up and stores 1; action 3 reports it only when it
    // was down and stores 0. A held byte may be any nonzero value: with 0x40 stored, a second
    // press is refused and the 0x40 stays. Actions 2 and 4 pass with result 1 and leave the byte
    // alone. Codes 255 and -1 give 0 and change nothing.
    const Row rows[] = {
        {7, 1, 0, 1, 1}, {7, 1, 1, 0, 1}, {7, 1, 0x40, 0, 0x40}, {7, 3, 0, 0, 0}, {7, 3, 0x40, 1, 0},
        {7, 2, 0, 1, 0}, {7, 2, 1, 1, 1}, {7, 4, 0, 1, 0},       {7, 4, 1, 1, 1}, {254, 1, 0, 1, 1},
        {0xFFFFFFFF, 1, 0, 0, 0}, {255, 1, 0, 0, 0}, {255, 3, 1, 0, 1}, {0xFFFFFFFF, 3, 1, 0, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "key " << r.key << " action " << r.action << " down " << r.down_before);
        // The byte an unchecked key code would index: 255 lies just past the table, -1 just before it.
        const uint32_t at = input + 3760 + r.key;
        // Garbage around the byte: neighbours keep theirs.
        WriteGuestU8(at - 1, 0xA5);
        WriteGuestU8(at + 1, 0x5A);
        WriteGuestU8(at, static_cast<uint8_t>(r.down_before));
        EXPECT_EQ(CallThiscall(kFilter, input, {r.key, r.action, 0x3F812345}), r.result);
        EXPECT_EQ(ReadGuestU8(at), r.down_after);
        EXPECT_EQ(ReadGuestU8(at - 1), 0xA5);
        EXPECT_EQ(ReadGuestU8(at + 1), 0x5A);
    }
}

TEST_F(InputTest, CommandLinesGoToTheViewportOnPressAndOnReleaseWithTheWord) {
    // The viewport's command interface at +44 and the object's own at +40.
    std::vector<std::pair<uint32_t, std::u16string>> got;
    const uint32_t viewport_table = AllocData(8), own_table = AllocData(8);
    // One handler stands in both tables, so the recorded ecx is what shows which interface got a
    // line: viewport + 44 or input + 40.
    const uint32_t handler = FakeAt(Stdcall(2, [this, &got](GuestContext* c, const Args& a) {
        EXPECT_EQ(a[1], 0x0D0E71CEu);
        got.push_back({c->ecx, ReadWideText(a[0])});
        return 0u;
    }));
    WriteWords(viewport_table, {handler});
    WriteWords(own_table, {handler});
    WriteWords(viewport + 44, {viewport_table});
    WriteWords(input + 40, {own_table});
    // parse_line: lines split at line feeds.
    Fake(0x31250, Cdecl(4, [this](GuestContext*, const Args& a) {
        EXPECT_EQ(a[2], 256u);
        EXPECT_EQ(a[3], 0u);
        uint32_t p = ReadGuestU32(a[0]);
        if (ReadGuestU16(p) == 0) return 0u;
        std::u16string line;
        while (ReadGuestU16(p) != 0 && ReadGuestU16(p) != u'\n') line += ReadGuestU16(p), p += 2;
        // The line feed is consumed with its line, so the next call starts on the following one.
        // When the stream is at its terminator the fake returns 0, which ends the caller's loop;
        // this is why the empty text in the last row produces no call at all.
        if (ReadGuestU16(p) == u'\n') p += 2;
        WriteWideText(a[1], line);
        WriteGuestU32(a[0], p);
        return 1u;
    }));
    struct Row {
        uint32_t action;
        std::u16string text;
        std::vector<std::pair<uint32_t, std::u16string>> want;
    };
    const uint32_t to_viewport = viewport + 44, to_own = input + 40;
    // On action 1 every line goes to the viewport unchanged, the word OnRelease included. On
    // action 3 a line that starts with OnRelease goes to the viewport without that word and the
    // blanks after it, and other lines go to the object's own interface. Actions 2 and 4 send
    // whole lines to the own interface.
    const Row rows[] = {
        {1, u"Jump\nOnRelease Duck", {{to_viewport, u"Jump"}, {to_viewport, u"OnRelease Duck"}}},
        {3, u"Jump\nOnRelease  Duck", {{to_own, u"Jump"}, {to_viewport, u"Duck"}}},
        {2, u"OnRelease Duck", {{to_own, u"OnRelease Duck"}}},
        {4, u"Look", {{to_own, u"Look"}}},
        {1, u"", {}},
    };
    for (const Row& r : rows) {
        got.clear();
        WriteWords(input + 3752, {r.action});
        const uint32_t text = AllocData(2 * static_cast<uint32_t>(r.text.size()) + 2), stream = AllocData(4);
        WriteWideText(text, r.text);
        WriteWords(stream, {text});
        EXPECT_EQ(CallThiscall(kTextLines, input, {stream, 0x0D0E71CE}), 0u);
        EXPECT_EQ(got, r.want) << std::string(r.text.begin(), r.text.end());
    }
}

// ---- binding commands ----

TEST_F(InputTest, ByteCommandsFollowTheEventsAction) {
    // An odd offset with marked bytes on both sides: a write wider than one byte, or one aligned
    // down to a word, would change 1000 or 1002 and fail the row.
    byte_field = actor + 1001;
    struct Row {
        std::u16string command;
        uint32_t action;
        uint8_t before, after;
    };
    // Button stores 1 on action 1 and 0 on action 3. Pulse stores 1 on action 1 and ignores the
    // release. Toggle flips the top bit on action 1 and keeps the others, so 0x37 becomes 0xB7 and
    // the next press brings back 0x37. On the actions not named here the byte is unchanged.
    const Row rows[] = {
        {u"Button bFire", 1, 0, 1},      {u"Button bFire", 3, 0x37, 0},  {u"Button bFire", 3, 0, 0},
        {u"Button bFire", 2, 0x37, 0x37}, {u"Button bFire", 4, 0x37, 0x37}, {u"Pulse bFire", 1, 0x37, 1},
        {u"Pulse bFire", 3, 0x37, 0x37}, {u"Pulse bFire", 2, 0, 0},     {u"Toggle bFire", 1, 0x37, 0xB7},
        {u"Toggle bFire", 1, 0xB7, 0x37}, {u"toggle  bFire", 3, 0x37, 0x37}, {u"Toggle bFire", 2, 0x37, 0x37}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.command.begin(), r.command.end()) + " action " + std::to_string(r.action));
        lookups.clear();
        WriteGuestU8(actor + 1000, 0xC3);
        WriteGuestU8(actor + 1002, 0x3C);
        WriteGuestU8(byte_field, r.before);
        SetAction(r.action, 0.25f);
        EXPECT_EQ(Command(r.command), 1u);
        EXPECT_EQ(ReadGuestU8(byte_field), r.after);
        EXPECT_EQ(ReadGuestU8(actor + 1000), 0xC3);
        EXPECT_EQ(ReadGuestU8(actor + 1002), 0x3C);
        // Exactly one lookup, of the byte kind, made on the actor and with the blanks around the
        // name removed.
        EXPECT_EQ(lookups, (std::vector<Lookup>{{1, actor, u"bFire"}}));
        EXPECT_TRUE(logs.empty());
    }
}

TEST_F(InputTest, CommandFailuresPrintAndReport1) {
    struct Row {
        std::u16string command;
        bool actor, field;
        std::u16string message;
    };
    // Three ways to fail: no actor, no field name, and a name the lookup does not find. In the
    // rows without an actor the lookup would still return a field, so the message there shows that
    // the missing actor itself stops the command.
    const Row rows[] = {
        {u"Button bFire", false, true, u"no byte"},   {u"Pulse", true, true, u"no byte"},
        {u"Toggle bFire", true, false, u"no toggle"}, {u"Axis aTurn", false, true, u"bad axis"},
        {u"Axis", true, true, u"bad axis"},           {u"Axis aTurn", true, false, u"bad axis"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.command.begin(), r.command.end()));
        logs.clear();
        WriteWords(viewport + 48, {r.actor ? actor : 0});
        byte_field = r.field ? actor + 1001 : 0;
        float_field = r.field ? actor + 1200 : 0;
        WriteGuestU8(actor + 1001, 0x11);
        WriteWords(actor + 1200, {0x12345678});
        SetAction(1, 0.5f);
        // A failed command still counts as handled and returns 1. The message goes to the device
        // passed with this call, and the field words keep their marks.
        EXPECT_EQ(Command(r.command, 0xDE7), 1u);
        EXPECT_EQ(logs, (std::vector<Log>{{0xDE7, r.message}}));
        EXPECT_EQ(ReadGuestU8(actor + 1001), 0x11);
        EXPECT_EQ(ReadGuestU32(actor + 1200), 0x12345678u);
    }
}

// The axis command against its formula in double, on random fields, deltas, speeds and values.
TEST_F(InputTest, AxisCommandMovesTheFieldByTheEvent) {
    // A fixed seed makes the rows the same on every run, so the action and command shown with a
    // failure can be reproduced.
    std::mt19937 rng(168);
    std::uniform_real_distribution<float> any(-40.0f, 40.0f), small(-0.05f, 0.05f);
    for (int i = 0; i < 3000; ++i) {
        const uint32_t action = 1 + rng() % 4;
        const float delta = any(rng), old = any(rng), speed = any(rng);
        const bool with_speed = rng() % 3 != 0, with_value = rng() % 2 == 0;
        // A NaN value compares as not greater: the action decides.
        const float value = i % 37 == 0 ? std::numeric_limits<float>::quiet_NaN()
                            : rng() % 2     ? small(rng)
                                            : (rng() % 2 ? kThreshold : std::nextafter(kThreshold, 1.0f));
        const int which = static_cast<int>(rng() % 3);  // the field: axis A, axis B or another
        actor_is_3428 = rng() % 2 == 0;
        // Two fields of the actor have a speed word of their own: 3000 goes with 3048 and 2976
        // with 3044. The third choice, 1200, has none and must leave both words at their marks.
        float_field = actor + (which == 0 ? 3000 : which == 1 ? 2976 : 1200);
        WriteWords(float_field, {W(old)});
        WriteWords(actor + 3044, {0xAAAA0001, 0xAAAA0002});
        WriteWords(actor + 3048, {0xAAAA0003});
        SetAction(action, delta);
        char speed_text[64], value_text[64];
        // Nine significant digits are enough to get the same float back from its text, so the
        // routine parses exactly the value used in the expected formula. A NaN is printed as text
        // that strtof reads as NaN again.
        std::snprintf(speed_text, sizeof speed_text, " Speed=%.9g", speed);
        std::snprintf(value_text, sizeof value_text, " DeadZone=%.9g", value);
        const std::u16string command = u"Axis aTurn" + (with_speed ? Wide(speed_text) : u"") +
                                       (with_value ? Wide(value_text) : u"");
        ASSERT_EQ(Command(command), 1u);
        const double s = with_speed ? speed : 1.0, v = with_value ? value : 0.0, d = delta;
        double want = old;
        // A value above the threshold replaces the action's rule. With delta 10, DeadZone=0.05 and
        // Speed=2 the field moves by 10 * 0.05 * 2 = 1 for every action. The threshold itself is
        // not above, while the next float is, and the rows use both. With no such value, actions 1
        // and 3 leave the field as it was.
        if (v > static_cast<double>(kThreshold)) want = old + d * v * s;
        else if (action == 4) want = old + static_cast<double>(kAxisK) * (s * d);
        else if (action == 2) want = old + s * d;
        // The sum is formed in double and rounded to float once, then compared as a word. Rounding
        // a product to float on the way could change the last bit and fail here.
        ASSERT_EQ(ReadGuestU32(float_field), W(static_cast<float>(want)))
            << "action " << action << " command " << std::string(command.begin(), command.end());
        const uint32_t speed_word = W(static_cast<float>(s));
        // The speed is kept beside the axis only when the actor is an Actor3428 and the field is
        // one of its two axes. A command without Speed= stores the default of 1.
        EXPECT_EQ(ReadGuestU32(actor + 3048), actor_is_3428 && which == 0 ? speed_word : 0xAAAA0003);
        EXPECT_EQ(ReadGuestU32(actor + 3044), actor_is_3428 && which == 1 ? speed_word : 0xAAAA0001);
    }
    EXPECT_TRUE(logs.empty());
}

TEST_F(InputTest, QueriesPrintKeyNamesAndBindings) {
    // Bindings are 12-byte strings starting at +684, one per key code, so key 33 has its string at
    // 684 + 12 * 33 = 1080.
    SetString(input + 684 + 12 * 33, u"Jump");
    SetString(input + 684 + 12 * 34, u"");
    struct Row {
        std::u16string command;
        std::vector<Log> want;
    };
    // KeyName prints the name without its prefix and prints an empty text for a code outside 0 to
    // 254. KeyBinding takes the name without the prefix; an unbound key prints an empty text, but
    // a name that is no key prints nothing, and the command still returns 1.
    const Row rows[] = {
        {u"KeyName 33", {{0xDE71CE, u"K33"}}},  {u"KeyName 10", {{0xDE71CE, u"A"}}},
        {u"KeyName 9", {{0xDE71CE, u""}}},     {u"KeyName 255", {{0xDE71CE, u""}}},
        {u"KeyName -1", {{0xDE71CE, u""}}},    {u"KeyBinding K33", {{0xDE71CE, u"Jump"}}},
        {u"KeyBinding K34", {{0xDE71CE, u""}}}, {u"KeyBinding Nothing", {}}};
    for (const Row& r : rows) {
        logs.clear();
        EXPECT_EQ(Command(r.command), 1u) << std::string(r.command.begin(), r.command.end());
        EXPECT_EQ(logs, r.want) << std::string(r.command.begin(), r.command.end());
    }
}

TEST_F(InputTest, KeyLookupRefusesANameTooLongForItsBuffer) {
    const uint32_t word = AllocData(4);
    for (const size_t length : {252u, 253u, 600u}) {
        const std::u16string name(length, u'Q');
        // The long name is registered so that the lookup would find it if asked. The refusals at
        // 253 and 600 characters can then come only from the length, since 3 + 253 + 1 makes 257.
        Name(u"IK_" + name);
        const uint32_t text = AllocData(2 * static_cast<uint32_t>(length) + 2);
        WriteWideText(text, name);
        WriteWords(word, {0xC0DEC0DE});
        // 252 characters and the prefix fit 256 with the terminator; the name is no key's,
        // and the list's search leaves the word at the list's count.
        EXPECT_EQ(CallThiscall(kFindKey, input, {text, word}), 0u) << length;
        // The word shows how far the routine got: 255 means the list was searched to its end,
        // while the untouched mark means that it gave up before the search and wrote nothing.
        EXPECT_EQ(ReadGuestU32(word), length == 252 ? 255u : 0xC0DEC0DEu) << length;
    }
    const uint32_t text = AllocData(16);
    WriteWideText(text, u"K77");
    EXPECT_EQ(CallThiscall(kFindKey, input, {text, word}), 1u);
    EXPECT_EQ(ReadGuestU32(word), 77u);
}

TEST_F(InputTest, AliasesRunTheirTextOnceAndNeverExpandInside) {
    const uint32_t alias = input + 44;
    // An alias record is 16 bytes, with the name's index first and its text as a counted string at
    // +4. The remaining records are zero and so carry name index 0.
    WriteWords(alias + 16 * 5, {Name(u"Dodge")});
    SetString(alias + 16 * 5 + 4, u"Roll");
    WriteWords(alias + 16 * 6, {Name(u"Roll")});
    SetString(alias + 16 * 6 + 4, u"Jump");
    WriteWords(alias + 16 * 7, {Name(u"Empty")});
    SetString(alias + 16 * 7 + 4, u"");
    Name(u"Unbound");
    run_nested = true;
    // An alias of an alias: the inner name is the handler's no.
    EXPECT_EQ(Command(u"Dodge", 0xD0D), 1u);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].object, input);
    EXPECT_EQ(runs[0].text, u"Roll");
    EXPECT_EQ(runs[0].device, 0xD0Du);
    EXPECT_EQ(runs[0].alias_flag, 1u);
    EXPECT_EQ(ctx_nested_result, 0u);
    EXPECT_EQ(ReadGuestU32(0x448b78), 0u);
    run_nested = false;
    runs.clear();
    // An alias with an empty text is still an alias: its text is run, as "", and the command
    // reports 1.
    EXPECT_EQ(Command(u"Empty"), 1u);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, u"");
    runs.clear();
    EXPECT_EQ(Command(u"Unbound"), 0u);  // a name, but no alias's
    // An unknown name comes back as index 0, which is also what the unused alias records hold. The
    // routine must treat 0 as no name, or this command and the empty one after it would match the
    // first unused record.
    EXPECT_EQ(Command(u"Unknown"), 0u);  // no name at all
    EXPECT_EQ(Command(u""), 0u);
    // With the flag already set before the call, a valid alias is not expanded and the text is
    // reported as not handled.
    WriteWords(0x448b78, {1});
    EXPECT_EQ(Command(u"Dodge"), 0u);
    EXPECT_TRUE(runs.empty());
}

// ---- key events ----

TEST_F(InputTest, KeyEventsRunTheBindingAsTheEventAndClearAfter) {
    SetString(input + 684 + 12 * 40, u"Jump");
    SetString(input + 684 + 12 * 41, u"");
    SetString(input + 684 + 12 * 42, u"X");
    WriteWords(input + 684 + 12 * 43, {0xDEAD0000, 1, 1});  // a count of 1: no characters
    SetAction(0, 0);
    // The arguments are device, key, action and delta. The last two are placed in the event words
    // for the length of the run and cleared afterwards, so a command run later does not see a
    // stale event.
    EXPECT_EQ(CallThiscall(kProcessKey, input, {0xD1, 40, 3, W(0.618034005f)}), 1u);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].object, input);
    EXPECT_EQ(runs[0].text, u"Jump");
    EXPECT_EQ(runs[0].device, 0xD1u);
    EXPECT_EQ(runs[0].action, 3u);
    EXPECT_EQ(runs[0].delta, W(0.618034005f));
    EXPECT_EQ(ReadWords(input + 3752, 2), (std::vector<uint32_t>{0, 0}));
    // A single character, stored with a count of 2, is the shortest binding that runs. Keys 41 and
    // 43 below it, with counts of 0 and 1, return 0.
    EXPECT_EQ(CallThiscall(kProcessKey, input, {0xD1, 42, 1, 0}), 1u);
    runs.clear();
    // A mark in the event words shows that an unbound key leaves early: if the routine stored the
    // event or cleared it first, 0x77 would be gone.
    SetAction(0x77, 0.5f);
    EXPECT_EQ(CallThiscall(kProcessKey, input, {0xD1, 41, 1, 0}), 0u);
    EXPECT_EQ(CallThiscall(kProcessKey, input, {0xD1, 43, 1, 0}), 0u);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(ReadGuestU32(input + 3752), 0x77u);  // nothing set
    // A key outside the table asserts and reads no binding.
    for (uint32_t key : {255u, 0xFFFFFFFFu}) {
        asserts.clear();
        EXPECT_EQ(CallThiscall(kProcessKey, input, {0xD1, key, 1, 0}), 0u);
        ExpectLines(asserts, {{0x24b85c, 0x24b65c, 400}});
    }
    EXPECT_TRUE(runs.empty());
}

TEST_F(InputTest, TheMarkerSendsTheRestToTheSecondViewport) {
    const uint32_t second_viewport = NewObject(300), second_input = NewObject(4016), list = AllocData(8);
    WriteWords(second_input, {vtable});
    // The second input object is reached from the client: its list of viewports at +44, the second
    // entry of that list, then the input object at +88 of that viewport.
    WriteWords(second_viewport + 88, {second_input});
    WriteWords(list, {viewport, second_viewport});
    WriteWords(client + 44, {list});
    SetString(input + 684 + 12 * 50, u"Fire SecondVpJump");
    // One viewport: the binding runs whole on this object.
    EXPECT_EQ(CallThiscall(kProcessKey, input, {0xD2, 50, 2, W(0.1f)}), 1u);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].object, input);
    EXPECT_EQ(runs[0].text, u"Fire SecondVpJump");
    runs.clear();
    WriteWords(client + 48, {2});
    // Marks in the second object's event words. The recorded run must see action 2 and the delta
    // instead, and both words must be 0 at the end, which proves that the event is set and cleared
    // on the object that runs the text.
    WriteWords(second_input + 3752, {0x99, 0x98});
    EXPECT_EQ(CallThiscall(kProcessKey, input, {0xD2, 50, 2, W(0.1f)}), 1u);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].object, second_input);
    EXPECT_EQ(runs[0].text, u"Jump");
    EXPECT_EQ(runs[0].action, 2u);
    EXPECT_EQ(runs[0].delta, W(0.1f));
    EXPECT_EQ(ReadWords(second_input + 3752, 2), (std::vector<uint32_t>{0, 0}));
    // A shorter marker: the text 8 characters on from the match, or nothing when the
    // binding ends before.
    WriteWideText(0x246560, u"Vp2");
    SetString(input + 684 + 12 * 51, u"Fire Vp2abcdeDuck");
    // "Vp2abcde" in the key 51 binding fills the 8 characters that are skipped, leaving "Duck".
    // This text has only 7 characters from the match to its end, so there is nothing to run; the
    // call still returns 1 and clears the second object's event.
    SetString(input + 684 + 12 * 52, u"Fire Vp2abcd");
    runs.clear();
    EXPECT_EQ(CallThiscall(kProcessKey, input, {0xD2, 51, 2, W(0.1f)}), 1u);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, u"Duck");
    runs.clear();
    WriteWords(second_input + 3752, {0x99, 0x98});
    EXPECT_EQ(CallThiscall(kProcessKey, input, {0xD2, 52, 2, W(0.1f)}), 1u);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(ReadWords(second_input + 3752, 2), (std::vector<uint32_t>{0, 0}));
}

TEST_F(InputTest, TheNormalPathsEntryRunsTheBinding) {
    SetString(input + 684 + 12 * 60, u"Crouch");
    PrepareCall({0xD3, 60, 4, W(0.75f)});
    // The frame as the routine builds it: ebx, esi, edi, ebp pushed, then the host guard.
    const uint32_t esp = ctx.esp;
    for (int i = 0; i < 4; ++i) Push(&ctx, 0xF00 + i);
    const uint32_t chain = ReadGuestU32(kpcr);
    // The last word pushed is on top, so the guard record at esp reads: previous link, 0x10fe8,
    // the address of the routine's name, then two zeros. The word at kpcr must point to it,
    // because the routine unlinks the record on its way out and restores the previous link.
    for (uint32_t w : {0u, 0u, 0x24b83cu, 0x10fe8u, chain}) Push(&ctx, w);
    WriteGuestU32(kpcr, ctx.esp);
    ctx.esi = input;
    ctx.edi = input + 684 + 12 * 60;
    // Garbage in the registers the entry must not depend on. It gets the object from esi and the
    // key's binding string from edi.
    ctx.ebx = 0xBAD1, ctx.ebp = 0xBAD2, ctx.ecx = 0xBAD3;
    LookupGuestFunction(0xa0482)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    // The routine pops its return address and four arguments, 4 + 16 bytes, after taking down the
    // guard and the four saved registers pushed above.
    EXPECT_EQ(ctx.esp, esp + 4 + 16);
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].text, u"Crouch");
    EXPECT_EQ(runs[0].action, 4u);
}

TEST_F(InputTest, BindingWithAValueRunsTheFormattedTextAsAHeldKey) {
    std::vector<Args> printed;
    Fake(0x31d70, [this, &printed](GuestContext* c) {
        const uint32_t result = ReadGuestU32(c->esp + 4);
        // Five words follow the return address: where to build the string, the format, the
        // binding's text, and the value as two words.
        printed.push_back(ReadWords(c->esp + 4, 5));
        SetString(result, ReadWideText(ReadGuestU32(c->esp + 12)) + u" v");
        c->esp += 4;
    });
    SetString(input + 684 + 12 * 70, u"Look");
    SetString(input + 684 + 12 * 71, u"");
    const float value = -0.434294492f;
    // A float passed among variable arguments travels as a double, so the fake sees two stack
    // words, the low half first. They are compared bit by bit, which catches a value passed as a
    // 4-byte float.
    double wide = value;
    uint32_t halves[2];
    std::memcpy(halves, &wide, 8);
    // Key 71 has an empty binding. Unlike a key event, this routine does not stop there: it
    // formats an empty text with the value and runs the result.
    for (uint32_t key : {70u, 71u}) {
        runs.clear();
        printed.clear();
        CallThiscall(kRunWithValue, input, {key, W(value), W(0.0416667f)});
        ASSERT_EQ(printed.size(), 1u);
        EXPECT_EQ(printed[0][1], 0x24b9b8u);
        EXPECT_EQ(ReadWideText(printed[0][2]), key == 70 ? u"Look" : u"");
        EXPECT_EQ(printed[0][3], halves[0]);
        EXPECT_EQ(printed[0][4], halves[1]);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].text, key == 70 ? u"Look v" : u" v");
        // No device is passed in, so the text runs with the global log device, as action 2, with
        // the third argument as the delta.
        EXPECT_EQ(runs[0].device, log_device);
        EXPECT_EQ(runs[0].action, 2u);
        EXPECT_EQ(runs[0].delta, W(0.0416667f));
        EXPECT_EQ(ReadWords(input + 3752, 2), (std::vector<uint32_t>{0, 0}));
        EXPECT_EQ(ReadWords(printed[0][0] + 4, 2), (std::vector<uint32_t>{0, 0}));  // the text destroyed
    }
    runs.clear();
    printed.clear();
    // A key code outside the table leaves before formatting, so no string is made and nothing
    // needs to be destroyed.
    CallThiscall(kRunWithValue, input, {255, W(value), 0});
    EXPECT_TRUE(printed.empty());
    EXPECT_TRUE(runs.empty());
}


// An exception passing the routine destroys its new text only once the text exists: not
// from inside the formatting, but from inside the run of the text.
TEST_F(InputTest, BindingWithAValueDestroysItsTextOnlyOnceItIsMade) {
    std::vector<uint32_t> unwound;
    // This is the destructor the unwinding calls. It records which string it was given, so the
    // test can tell both whether the clean-up ran and on what.
    Fake(0x12000, Stdcall(0, [&unwound](GuestContext* c, const Args&) {
             unwound.push_back(c->ecx);
             return 0u;
         }));
    const auto pass = [this](GuestContext* c) { PassHostUnwindActions(c); };
    uint32_t text = 0;
    // Chooses the point at which the exception passes: inside the formatting, when the string's
    // three words are still garbage, or inside the run, when it is complete. Destroying it in the
    // first case would release a pointer that was never allocated.
    bool pass_in_format = true;
    Fake(0x31d70, [&](GuestContext* c) {
        text = ReadGuestU32(c->esp + 4);
        WriteWords(text, {0xBAD0BAD0, 0xBAD1, 0xBAD2});  // not yet a string
        if (pass_in_format) pass(c);
        SetString(text, u"Look v");
        c->esp += 4;
    });
    Slot(132, FakeAt(Stdcall(2, [&](GuestContext* c, const Args&) {
             if (!pass_in_format) pass(c);
             return 0u;
         })));
    SetString(input + 684 + 12 * 70, u"Look");
    CallThiscall(kRunWithValue, input, {70, W(1.5f), W(0.25f)});
    EXPECT_TRUE(unwound.empty());
    pass_in_format = false;
    CallThiscall(kRunWithValue, input, {70, W(1.5f), W(0.25f)});
    // One destruction, at the address the formatting was given. Since the list is not cleared
    // between the calls, it also shows that the first call added nothing.
    EXPECT_EQ(unwound, (std::vector<uint32_t>{text}));
}

// ---- input fields, tick and reset ----

// The actor's class with its fields and a super structure, the field classes, and the
// memory cache, over fakes of the generic field iterator and the cache's calls.
struct FieldsTest : InputTest {
    // Runs the base set-up first, because the actor, its class and the name table used here are
    // made there. The class globals are then given records, so the routines find their classes
    // registered; TickRegistersTheClassesItTests sets them back to 0 to test the other path.
    void SetUp() override {
        InputTest::SetUp();
        byte_class = Record(0);
        float_class = Record(0);
        // A class derived from the byte-field class. The first bFire field uses it, so a test that
        // compared the class exactly, without climbing through +40, would miss that field.
        byte_sub = Record(byte_class);
        other_class = Record(0);
        WriteWords(0x385168, {byte_class});
        WriteWords(0x385174, {float_class});
        WriteWords(0x448bc0, {Record(0)});  // Actor3428, not on the actor's chain
        super_struct = Structure(0);
        WriteWords(actor_class, {StructureVtable(super_struct)});
        // The actor's own fields, then its super structure's.
        const uint32_t f7 = Field(other_class, u"bFire", 4, 1030, 0);
        // Fields are made last to first, since each needs the address of the next. Bit 4 in the
        // flags marks an input field: 0x104 and 0x24 contain it, while 0xFB has every other bit of
        // the low byte and lacks just that one. Three fields share the name bFire but differ in
        // class, so a lookup by name alone would pick a wrong one.
        const uint32_t f4 = Field(float_class, u"aTurn", 0x104, 1204, f7);
        const uint32_t f3 = Field(byte_class, u"bQuiet", 0xFB, 1010, f4);
        const uint32_t f2 = Field(float_class, u"bFire", 4, 1200, f3);
        first_field = Field(byte_sub, u"bFire", 0x24, 1001, f2);
        WriteWords(actor_class + 56, {first_field});
        const uint32_t f6 = Field(float_class, u"aTurn", 4, 1208, 0);
        WriteWords(super_struct + 56, {Field(byte_class, u"bBase", 4, 1020, f6)});
        WriteWords(actor_class + 4, {0x01020304});  // its object-table index
        Fake(0x154d0, Stdcall(0, [this](GuestContext* c, const Args&) {
                 // The generic iterator stops at any field and climbs to the super structures.
                 while (ReadGuestU32(c->ecx) != 0 && ReadGuestU32(c->ecx + 4) == 0) {
                     // Only the actor's class has a super structure here; any other structure ends
                     // the walk with both words 0. The loop repeats because a super structure may
                     // itself have no fields.
                     const uint32_t super = ReadGuestU32(c->ecx) == actor_class ? super_struct : 0;
                     WriteWords(c->ecx, {super, super ? ReadGuestU32(super + 56) : 0});
                 }
                 return 0u;
             }));
        Fake(0x62c90, Stdcall(4, [this](GuestContext* c, const Args& a) {
                 EXPECT_EQ(c->ecx, 0x3855d0u);
                 EXPECT_EQ(a[3], 8u);
                 gets.push_back(uint64_t{a[1]} << 32 | a[0]);
                 const auto it = cache.find(uint64_t{a[1]} << 32 | a[0]);
                 if (it == cache.end()) return 0u;
                 // A hit locks the item by adding 0x1000000 to the word at +16, and the caller
                 // must take the same amount off again. On a miss nothing is written and 0 is
                 // returned, which sends the caller to the create call below.
                 WriteGuestU32(it->second.first + 16, ReadGuestU32(it->second.first + 16) + 0x1000000);
                 WriteGuestU32(a[2], it->second.first);
                 return it->second.second;
             }));
        Fake(0x14680, Stdcall(6, [this](GuestContext* c, const Args& a) {
                 EXPECT_EQ(c->ecx, 0x3855d0u);
                 // The stack is read directly to pin the size and the two arguments after it: with
                 // the return address at esp, the fourth argument lies at esp + 16.
                 EXPECT_EQ(ReadWords(c->esp + 16, 3), (std::vector<uint32_t>{a[3], 8, 0}));
                 const uint32_t item = AllocData(32), data = AllocData(a[3]);
                 // A new item starts with one lock held, as after a hit, so the caller can release
                 // it in the same way whichever path it took.
                 WriteGuestU32(item + 16, 0x1000000);
                 creates.push_back(a[3]);
                 cache[uint64_t{a[1]} << 32 | a[0]] = {item, data};
                 WriteGuestU32(a[2], item);
                 return data;
             }));
    }
    // A class record needs only its parent here, in the word at +40; 0 ends the chain that the
    // class tests climb.
    uint32_t Record(uint32_t super) {
        const uint32_t r = NewObject(64);
        WriteWords(r + 40, {super});
        return r;
    }
    uint32_t Structure(uint32_t super) {
        const uint32_t s = NewObject(1280);
        WriteWords(s, {StructureVtable(super)});
        return s;
    }
    uint32_t StructureVtable(uint32_t super) {
        const uint32_t t = AllocData(128);
        // The parent of a structure comes from a virtual call at +108, not from a stored word, so
        // each structure gets its own table whose slot returns the captured address.
        WriteWords(t + 108, {FakeAt(Stdcall(0, [super](GuestContext*, const Args&) { return super; }))});
        return t;
    }
    // Lays out what the routines read from a field: name index at +32, class at +36, next field at
    // +44, flags at +60, and at +72 the offset of its value inside the actor.
    uint32_t Field(uint32_t klass, const std::u16string& name, uint32_t flags, uint32_t offset, uint32_t next) {
        const uint32_t f = NewObject(80);
        WriteWords(f + 32, {Name(name), klass});
        WriteWords(f + 44, {next});
        WriteWords(f + 60, {flags});
        WriteWords(f + 72, {offset});
        return f;
    }
    uint32_t Find(uint32_t routine, const std::u16string& name) {
        const uint32_t text = AllocData(64);
        // The block holds 31 characters and a terminator, which is enough for the short names used
        // in these tests.
        WriteWideText(text, name);
        return CallThiscall(routine, input, {actor, text});
    }
    uint32_t byte_class = 0, float_class = 0, byte_sub = 0, other_class = 0, super_struct = 0, first_field = 0;
    std::map<uint64_t, std::pair<uint32_t, uint32_t>> cache;
    std::vector<uint64_t> gets;
    std::vector<uint32_t> creates;
};

TEST_F(FieldsTest, LookupsFindOnlyInputFieldsOfTheirKind) {
    Name(u"bNowhere");
    struct Row {
        uint32_t routine;
        std::u16string name;
        uint32_t want;
    };
    // The same name gives 1001 or 1200 depending on the kind asked for. aTurn exists in both
    // structures and the actor's own, at 1204, wins over the inherited one at 1208. bQuiet is
    // refused for its flags. bNowhere is a known name with no field, so it is searched for and
    // gives 0.
    const Row rows[] = {
        {kFindByte, u"bFire", actor + 1001}, {kFindFloat, u"bFire", actor + 1200}, {kFindByte, u"bQuiet", 0},
        {kFindFloat, u"aTurn", actor + 1204}, {kFindByte, u"bBase", actor + 1020}, {kFindFloat, u"bBase", 0},
        {kFindByte, u"aTurn", 0},            {kFindByte, u"bNowhere", 0}};
    for (const Row& r : rows) EXPECT_EQ(Find(r.routine, r.name), r.want) << std::string(r.name.begin(), r.name.end());
    // One list, built on the first lookup under the class's id: bFire x3, aTurn, bBase, aTurn.
    const uint64_t id = uint64_t{0x01020304} * 256 + 31;
    ASSERT_EQ(cache.size(), 1u);
    ASSERT_EQ(cache.count(id), 1u);
    // A single list serves all eight lookups, bytes and floats together. It is one count word and
    // six field pointers, 4 + 4 * 6 = 28 bytes.
    EXPECT_EQ(creates, (std::vector<uint32_t>{4 + 4 * 6}));
    const uint32_t data = cache[id].second;
    EXPECT_EQ(ReadGuestU32(data), 6u);
    EXPECT_EQ(ReadGuestU32(data + 4), first_field);
    // Every lookup left the item's lock as it found it.
    EXPECT_EQ(ReadGuestU32(cache[id].first + 16), 0u);
    // Starts from a word with other locks and low bits in use. Adding and taking off 0x1000000
    // gives back 0x2000005, while a routine that stored 0 to unlock would lose both.
    WriteGuestU32(cache[id].first + 16, 0x2000005);
    EXPECT_EQ(Find(kFindFloat, u"aTurn"), actor + 1204);
    EXPECT_EQ(ReadGuestU32(cache[id].first + 16), 0x2000005u);
    EXPECT_TRUE(asserts.empty());
    // A name the table does not hold: no cache call at all.
    gets.clear();
    EXPECT_EQ(Find(kFindByte, u"bUnheardOf"), 0u);
    EXPECT_EQ(Find(kFindFloat, u"bUnheardOf"), 0u);
    EXPECT_TRUE(gets.empty());
}

// A list served from the cache is walked for its count of entries only: a matching field
// stored right after them is not found.
TEST_F(FieldsTest, LookupsWalkTheCachedListForItsCountOnly) {
    const uint32_t item = AllocData(32), data = AllocData(16);
    WriteWords(item + 16, {0x00C0FFEE});  // the item's lock word, other bits than the lock's
    const uint32_t other = Field(byte_class, u"bOther", 4, 1040, 0), past = Field(byte_class, u"bPast", 4, 1044, 0);
    // The count says 2 but three pointers follow. Raising the count to 3 further down makes the
    // same third field visible, so the count alone sets the end of the walk. None of these fields
    // is linked to the actor's class, which shows that the cached list is trusted as it stands.
    WriteWords(data, {2, other, other, past});
    cache[uint64_t{0x01020304} * 256 + 31] = {item, data};
    EXPECT_EQ(Find(kFindByte, u"bPast"), 0u);
    EXPECT_EQ(Find(kFindByte, u"bOther"), actor + 1040);
    WriteWords(data, {3});
    EXPECT_EQ(Find(kFindByte, u"bPast"), actor + 1044);
    EXPECT_TRUE(creates.empty());
    EXPECT_EQ(ReadGuestU32(item + 16), 0x00C0FFEEu);  // each lock given back
}

TEST_F(FieldsTest, LookupsAssertAViewportAndAnObject) {
    WriteWords(input + 3744, {0});
    Find(kFindByte, u"bFire");
    Find(kFindFloat, u"bFire");
    // The byte lookup's assertion comes first, then the float lookup's. With the viewport back in
    // place and no object, the next pair names the other text, so the two conditions are checked
    // separately.
    ExpectLines(asserts, {{0x24b650, 0x24b65c, 151}, {0x24b650, 0x24b65c, 177}});
    WriteWords(input + 3744, {viewport});
    asserts.clear();
    const uint32_t text = AllocData(64);
    WriteWideText(text, u"bFire");
    CallThiscall(kFindByte, input, {0, text});
    CallThiscall(kFindFloat, input, {0, text});
    ExpectLines(asserts, {{0x240380, 0x24b65c, 152}, {0x240380, 0x24b65c, 178}});
}

TEST_F(FieldsTest, IteratorsStopAtTheirKindThroughTheSuperStructures) {
    const uint32_t iterator = AllocData(8);
    // These routines filter by class and not by flags: 1010 is listed although it is no input
    // field. The inherited fields come after the actor's own.
    for (const auto& [routine, want] : std::vector<std::pair<uint32_t, std::vector<uint32_t>>>{
             {0x9f8d0, {1001, 1010, 1020}}, {0x9f950, {1200, 1204, 1208}}}) {
        WriteWords(iterator, {actor_class, first_field});
        std::vector<uint32_t> got;
        CallThiscall(routine, iterator);
        while (const uint32_t field = ReadGuestU32(iterator + 4)) {
            got.push_back(ReadGuestU32(field + 72));
            // To advance, the caller stores the next field and calls the routine again, which
            // moves on to the first field of its kind from there, climbing to the super structure
            // when the list runs out.
            WriteWords(iterator + 4, {ReadGuestU32(field + 44)});
            CallThiscall(routine, iterator);
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(ReadWords(iterator, 2), (std::vector<uint32_t>{0, 0}));
    }
    // A structure with no field of the kind ends at once, both words 0.
    const uint32_t bare = Structure(0);
    WriteWords(bare + 56, {Field(other_class, u"x", 4, 1, 0)});
    WriteWords(iterator, {bare, ReadGuestU32(bare + 56)});
    CallThiscall(0x9f8d0, iterator);
    EXPECT_EQ(ReadWords(iterator, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(CallCdecl(0x9f9d0, {0}), 0u);
    // The class-checked casts give back the same pointer or 0. The first field belongs to a class
    // derived from the byte one, so the byte cast accepts it and the float cast does not; a null
    // pointer stays null.
    EXPECT_EQ(CallCdecl(0x9fa30, {first_field}), 0u);
    EXPECT_EQ(CallCdecl(0x9f9d0, {first_field}), first_field);
}

TEST_F(FieldsTest, ResetClearsKeysAndTheActorsInputFields) {
    // Setting the low bit makes every byte nonzero, so a key that the reset skipped cannot pass as
    // cleared. The byte after the table gets its own mark to catch a loop that runs one too far.
    for (uint32_t k = 0; k < 255; ++k) WriteGuestU8(input + 3760 + k, static_cast<uint8_t>(k | 1));
    WriteGuestU8(input + 3760 + 255, 0xEE);
    for (uint32_t off : {1001u, 1010u, 1020u, 1030u}) WriteGuestU8(actor + off, 0x5C);
    for (uint32_t off : {1200u, 1204u, 1208u}) WriteWords(actor + off, {0x41424344});
    SetAction(3, 0.5f);
    uint32_t ready = 0;
    const uint32_t viewport_table = AllocData(256);
    WriteWords(viewport, {viewport_table});
    WriteWords(viewport_table + 128, {FakeAt(Stdcall(1, [&ready](GuestContext*, const Args& a) {
                   ready = a[0];
                   return 0u;
               }))});
    CallThiscall(kReset, input);
    for (uint32_t k = 0; k < 255; ++k) ASSERT_EQ(ReadGuestU8(input + 3760 + k), 0u) << k;
    EXPECT_EQ(ReadGuestU8(input + 3760 + 255), 0xEEu);
    // Byte 1010 has no input flag, 1030 is no byte field.
    EXPECT_EQ(ReadGuestU8(actor + 1001), 0u);
    EXPECT_EQ(ReadGuestU8(actor + 1010), 0x5Cu);
    EXPECT_EQ(ReadGuestU8(actor + 1020), 0u);
    EXPECT_EQ(ReadGuestU8(actor + 1030), 0x5Cu);
    EXPECT_EQ(ReadGuestU8(actor + 1002), 0u);
    // All three input floats are cleared, the inherited one at 1208 among them, so the reset
    // covers the super structure as the lookups do.
    EXPECT_EQ(ReadWords(actor + 1200, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadWords(input + 3752, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ready, 1u);
    EXPECT_TRUE(asserts.empty());
    // No actor: the keys and the event cleared, the viewport told, no field touched.
    WriteWords(viewport + 48, {0});
    WriteGuestU8(input + 3760 + 9, 1);
    WriteGuestU8(actor + 1001, 0x5C);
    SetAction(3, 0.5f);
    ready = 0;
    CallThiscall(kReset, input);
    EXPECT_EQ(ReadGuestU8(input + 3760 + 9), 0u);
    EXPECT_EQ(ReadGuestU8(actor + 1001), 0x5Cu);
    EXPECT_EQ(ReadWords(input + 3752, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ready, 1u);
    // No viewport: the assertion, and nothing else.
    WriteWords(input + 3744, {0});
    ready = 0;
    WriteGuestU8(input + 3760, 1);
    CallThiscall(kReset, input);
    ExpectLines(asserts, {{0x24b650, 0x24b65c, 509}});
    // The reset returns at the assertion without clearing keys first, so the held byte survives
    // and the viewport is not told.
    EXPECT_EQ(ReadGuestU8(input + 3760), 1u);
    EXPECT_EQ(ready, 0u);
}

TEST_F(FieldsTest, TickRepeatsHeldKeysAndRescalesTheInputFloats) {
    WriteWords(0x2c5144, {0x7F});
    // Keys are set out of order and with 0x80, to show that any nonzero byte counts as held and
    // that the events come in ascending order of key code, the last code of the table included.
    for (uint32_t k : {200u, 3u, 254u}) WriteGuestU8(input + 3760 + k, 0x80);
    const float frame_time = 0.0213459134f;
    WriteWords(actor + 1200, {W(3.14159274f), W(-2.71828175f), W(1.41421354f)});
    WriteGuestU8(actor + 1001, 0x33);
    CallThiscall(kTick, input, {W(frame_time), 0xBADBAD});
    EXPECT_EQ(events, (std::vector<Args>{{input, log_device, 3, 2, W(frame_time)},
                                         {input, log_device, 200, 2, W(frame_time)},
                                         {input, log_device, 254, 2, W(frame_time)}}));
    // The scale is rounded to float before it is used, and the products below are then formed in
    // double and rounded once. Here it is about 0.03332 / 0.02135 = 1.561. Keeping the scale in
    // double could change the last bit of a result.
    const float scale = static_cast<float>(static_cast<double>(kScaleNumerator) / frame_time);
    EXPECT_EQ(ReadWords(actor + 1200, 3),
              (std::vector<uint32_t>{W(static_cast<float>(3.14159274 * static_cast<double>(scale))),
                                     W(static_cast<float>(-2.71828175 * static_cast<double>(scale))),
                                     W(static_cast<float>(1.41421354 * static_cast<double>(scale)))}));
    EXPECT_EQ(ReadGuestU8(actor + 1001), 0x33u);
    const uint64_t id = uint64_t{0x01020304} * 256 + 31;
    EXPECT_EQ(ReadGuestU32(cache[id].first + 16), 0u);  // unlocked
    // At the still frame time: no events, the floats times 0.
    events.clear();
    CallThiscall(kTick, input, {W(kStillTime), 0});
    EXPECT_TRUE(events.empty());
    // Multiplying by 0 keeps the sign, so the negative field ends as -0.0. The words are compared
    // by bits, and a routine that simply stored 0 would fail on the second one.
    EXPECT_EQ(ReadWords(actor + 1200, 3), (std::vector<uint32_t>{0, W(-0.0f), 0}));
    // A NaN frame time is not the still one: the held keys repeat and the scale is NaN.
    events.clear();
    WriteWords(actor + 1200, {W(2.5f)});
    CallThiscall(kTick, input, {0x7FC00000, 0});
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(ReadGuestU32(actor + 1200) & 0x7FC00000u, 0x7FC00000u);  // a quiet NaN
    // No actor: the held keys still repeat; no list is asked for, nothing is scaled.
    WriteWords(viewport + 48, {0});
    events.clear();
    gets.clear();
    WriteWords(actor + 1200, {W(2.5f)});
    CallThiscall(kTick, input, {W(frame_time), 0});
    // The held keys do not depend on the actor; only the rescaling does. The empty list of cache
    // requests shows that the missing actor is noticed before the cache is asked.
    EXPECT_EQ(events.size(), 3u);
    EXPECT_TRUE(gets.empty());
    EXPECT_EQ(ReadGuestU32(actor + 1200), W(2.5f));
    WriteWords(viewport + 48, {actor});
    events.clear();
    // The engine not running: nothing, not even the cache.
    WriteWords(0x2c5144, {0});
    gets.clear();
    WriteWords(actor + 1200, {W(2.5f)});
    CallThiscall(kTick, input, {W(frame_time), 0});
    EXPECT_TRUE(gets.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(ReadGuestU32(actor + 1200), W(2.5f));
}

// The float-field class and the Actor3428 class are registered and linked when the tick
// first needs them, each with its package.
TEST_F(FieldsTest, TickRegistersTheClassesItTests) {
    WriteWords(0x2c5144, {1});
    std::vector<Args> registered;
    const uint32_t a3428 = Record(0);
    for (const auto& [reg, link, global, made] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>>{
             {0x48fb0, 0x47700, 0x385174, float_class}, {0xc9f10, 0xcbff0, 0x448bc0, a3428}}) {
        // A class word of 0 is what triggers registration. Each class then needs two steps in
        // order: the first makes the record, which must land in the global word, and the second
        // links it.
        WriteWords(global, {0});
        const uint32_t r = reg, l = link, m = made;
        Fake(r, Cdecl(1, [&registered, r, m](GuestContext*, const Args& a) {
                 registered.push_back({r, a[0]});
                 return m;
             }));
        Fake(l, Cdecl(0, [&registered, l](GuestContext*, const Args&) {
                 registered.push_back({l});
                 return 0u;
             }));
    }
    // The actor's class is placed one step below an intermediate record whose parent is a3428, so
    // the type test has to climb more than once to succeed.
    WriteWords(actor_class + 40, {Record(a3428)});
    WriteWords(actor + 1200, {W(2.0f)});
    WriteWords(actor + 3000, {W(1.5f)});
    WriteWords(actor + 3048, {W(0.75f)});
    const float frame_time = 0.0213459134f;
    CallThiscall(kTick, input, {W(frame_time), 0});
    EXPECT_EQ(registered, (std::vector<Args>{{0x48fb0, 0x229908}, {0x47700}, {0xc9f10, 0x230498}, {0xcbff0}}));
    EXPECT_EQ(ReadGuestU32(0x385174), float_class);
    EXPECT_EQ(ReadGuestU32(0x448bc0), a3428);
    const float scale = static_cast<float>(static_cast<double>(kScaleNumerator) / frame_time);
    // The axis at 3000 is no field in the class's list, so it is not rescaled. Its magnitude is
    // therefore computed from the values set above: 1.5 / 0.75 = 2, times the numerator divided by
    // the scale.
    EXPECT_EQ(ReadGuestU32(actor + 1200), W(static_cast<float>(2.0 * static_cast<double>(scale))));
    EXPECT_EQ(ReadGuestU32(actor + 3040),
              W(static_cast<float>(1.5 / 0.75 * (static_cast<double>(kMagnitudeNumerator) / scale))));
}

// The two magnitudes of an Actor3428 against their formulas in double, zero speeds included.
TEST_F(FieldsTest, TickDerivesTheAxisMagnitudesOfAnActor3428) {
    WriteWords(0x2c5144, {1});
    const uint32_t a3428 = Record(0);
    WriteWords(0x448bc0, {a3428});
    WriteWords(byte_sub + 40, {byte_class});
    WriteWords(actor_class + 40, {Record(a3428)});
    std::mt19937 rng(3428);
    std::uniform_real_distribution<float> any(-5.0f, 5.0f), times(0.001f, 0.2f);
    const double thr = kThreshold;
    for (int i = 0; i < 2000; ++i) {
        const float ft = i == 0 ? kStillTime : times(rng);
        float axes[2] = {any(rng), any(rng)}, speeds[2] = {any(rng), any(rng)};
        if (i % 7 == 1) speeds[0] = 0.0f;
        if (i % 11 == 2) speeds[1] = 0.0f;
        if (i % 5 == 3) speeds[0] = kSpeedLimit;
        if (i % 13 == 4) speeds[1] = -kThreshold;
        // 0/0 and a NaN axis: an unordered sign test counts as below, so the NaN is negated.
        if (i % 17 == 5) axes[0] = 0.0f, speeds[0] = 0.0f;
        if (i % 19 == 6) axes[1] = std::numeric_limits<float>::quiet_NaN();
        // The last rows put the limit between the threshold and its negation, so that a speed
        // at the threshold itself shows which side of the sign test it falls on.
        const float limit = i < 1800 ? kSpeedLimit : 0.00123456791f;
        WriteFloat(0x24b898, limit);
        if (i >= 1800 && i % 2 == 0) speeds[i % 4 == 0 ? 0 : 1] = kThreshold;
        WriteWords(actor + 2976, {W(axes[1])});
        WriteWords(actor + 3000, {W(axes[0])});
        // Four words in a row: the magnitudes for the axes at 2976 and 3000, then the speeds for
        // the same two axes. The marks in the first two show whether the tick wrote them.
        WriteWords(actor + 3036, {0x0BAD0001, 0x0BAD0002, W(speeds[1]), W(speeds[0])});
        CallThiscall(kTick, input, {W(ft), 0});
        // At the still frame time the scale is 0 and would be a divisor, so the magnitudes must
        // keep their marks.
        if (ft == kStillTime) {
            EXPECT_EQ(ReadWords(actor + 3036, 2), (std::vector<uint32_t>{0x0BAD0001, 0x0BAD0002}));
            continue;
        }
        const float scale = static_cast<float>(static_cast<double>(kScaleNumerator) / ft);
        const double t = static_cast<double>(kMagnitudeNumerator) / scale;
        // Mirrors the routine's sign step. It compares with the threshold and not with 0, so a
        // small positive value such as 0.01 is turned into -0.01. Writing it as a negated >= makes
        // a NaN take the same branch.
        const auto fix = [thr](double x) { return !(x >= thr) ? -x : x; };
        uint32_t want_a = W(static_cast<float>(fix(static_cast<double>(axes[0]) / speeds[0] * t)));
        uint32_t want_b = W(static_cast<float>(fix(static_cast<double>(axes[1]) / speeds[1] * t)));
        // A speed beyond the limit replaces the quotient by 10. In the last rows a speed equal to
        // the threshold, 0.0137, stays positive and exceeds the limit of 0.0012, giving 10; had
        // the sign step used >, it would become -0.0137 and the quotient would remain.
        if (fix(speeds[0]) > static_cast<double>(limit)) want_a = W(10.0f);
        if (fix(speeds[1]) > static_cast<double>(limit)) want_b = W(10.0f);
        ASSERT_EQ(ReadGuestU32(actor + 3040), want_a) << i;
        ASSERT_EQ(ReadGuestU32(actor + 3036), want_b) << i;
    }
}

TEST_F(InputTest, InitKeepsTheViewportResetsAndLogs) {
    std::vector<RecordedCall> lines;
    Fake(0x2f8b0, Recorder(4, &lines));
    WriteWords(input + 3744, {0});
    WriteWords(viewport + 32, {Name(u"Viewport7")});
    CallThiscall(kInit, input, {viewport});
    EXPECT_EQ(ReadGuestU32(input + 3744), viewport);
    // The initial reset goes through the virtual slot 112, once and on this object, so a derived
    // class's reset would be the one to run.
    EXPECT_EQ(resets, (std::vector<uint32_t>{input}));
    ASSERT_EQ(lines.size(), 1u);
    // The fourth argument is a pointer to the viewport's name, so it is compared by its text
    // separately, while the first three are compared as plain words.
    EXPECT_EQ(std::vector<uint32_t>(lines[0].args.begin(), lines[0].args.begin() + 3),
              (std::vector<uint32_t>{log_device, 762, 0x24b6d0}));
    EXPECT_EQ(ReadWideText(lines[0].args[3]), u"Viewport7");
}


// ---- the class ----

TEST_F(InputTest, RegistrationNamesTheClassesOwnConfiguration) {
    std::vector<Args> constructs;
    Fake(0x18980, Stdcall(13, [&constructs](GuestContext* c, const Args& a) {
             constructs.push_back(a);
             return c->ecx;
         }));
    const uint32_t record = CallCdecl(0xa0d80, {0x230498});
    EXPECT_NE(record, 0u);
    ASSERT_EQ(constructs.size(), 1u);
    // The size 4016 is the same that the deleting routine hands to the free call, and 0xa0cb0 is
    // the construction routine tested below. The order of the thirteen words matters, as the
    // record's constructor takes them by position.
    EXPECT_EQ(constructs[0], (Args{0, 4016, 0xc, 0, 0, 0, 0, 0x24b9fa, 0x230498, 0x232698, 0x4084004, 0xa0cb0, 0x4b140}));
    EXPECT_TRUE(asserts.empty());
    // A record that could not be made: the assertion of line 44.
    Fake(0x18980, Stdcall(13, [](GuestContext*, const Args&) { return 0u; }));
    CallCdecl(0xa0d80, {0x230498});
    ExpectLines(asserts, {{0x229bf0, 0x24b65c, 44}});
}

TEST_F(InputTest, LinkRegistersParentRootAndMetaclassInThatOrder) {
    std::vector<uint32_t> order;
    const uint32_t record = NewObject(1280), parent = NewObject(64), root = NewObject(64), meta = NewObject(64);
    WriteWords(0x448b74, {record});
    for (const auto& [reg, link, global, made] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>>{
             {0x3aa10, 0x3c600, 0x3850d4, parent}, {0x39c20, 0x37340, 0x3850bc, root}, {0x18ee0, 0x194a0, 0x2f5a6c, meta}}) {
        WriteWords(global, {0});
        const uint32_t r = reg, l = link, m = made;
        Fake(r, Cdecl(1, [&order, r, m](GuestContext*, const Args& a) {
                 EXPECT_EQ(a[0], 0x229908u);
                 order.push_back(r);
                 return m;
             }));
        Fake(l, Cdecl(0, [&order, l](GuestContext*, const Args&) {
                 order.push_back(l);
                 return 0u;
             }));
    }
    Fake(0x365e0, Cdecl(0, [](GuestContext*, const Args&) { return 0u; }));
    CallCdecl(0x9f730);
    // Each class is registered and linked before the next one starts: the parent first, then the
    // root, then the metaclass. Their records end up at +40, +1184 and +36 of this class's record.
    EXPECT_EQ(order, (std::vector<uint32_t>{0x3aa10, 0x3c600, 0x39c20, 0x37340, 0x18ee0, 0x194a0}));
    EXPECT_EQ(ReadGuestU32(record + 40), parent);
    EXPECT_EQ(ReadGuestU32(record + 1184), root);
    EXPECT_EQ(ReadGuestU32(record + 36), meta);
    // The entry of the last step: the finishing virtual when the class-of word is the metaclass.
    uint32_t finished = 0;
    const uint32_t table = AllocData(128);
    WriteWords(record, {table});
    WriteWords(table + 80, {FakeAt(Stdcall(0, [&finished](GuestContext* c, const Args&) {
                   finished = c->ecx;
                   return 0u;
               }))});
    PrepareCall({});
    LookupGuestFunction(0x9f827)(&ctx);
    EXPECT_EQ(finished, record);
    finished = 0;
    // With another class in the word at +36, the last step must skip the finishing call.
    WriteWords(record + 36, {0x0DDC1A55});
    CallCdecl(0x9f827);
    EXPECT_EQ(finished, 0u);
}

TEST_F(InputTest, ConstructionFillsTablesArraysAndTheKeyEnumeration) {
    std::vector<Args> calls;
    Fake(0x36b00, Stdcall(0, [&calls](GuestContext* c, const Args&) {
             // The word at +40 is recorded while the parent's constructor runs. It must still be
             // 0, which shows that the object's own tables are written after the parent's part is
             // built; the other order would let the parent overwrite them.
             calls.push_back({0x36b00, c->ecx, ReadGuestU32(c->ecx + 40)});
             return c->ecx;
         }));
    Fake(0x18fc82, Stdcall(5, [&calls](GuestContext*, const Args& a) {
             calls.push_back({0x18fc82, a[0], a[1], a[2], a[3], a[4]});
             return 0u;
         }));
    Fake(0x3b950, Cdecl(4, [this, &calls](GuestContext* c, const Args& a) {
             calls.push_back({0x3b950, a[0], a[1], a[2], a[3]});
             PassHostGuardsAt(c, 0x3b950);
             return 0xE2E2E2u;
         }));
    WriteWords(0x447f68, {0xAC7C1A55});
    WriteWords(0x3850c4, {0x64CC1A55});
    ctx.eax = 0x4016EA0A;  // with no storage it returns at once, eax as it was
    EXPECT_EQ(CallCdecl(0xa0cb0, {0}), 0x4016EA0Au);
    EXPECT_TRUE(calls.empty());
    const uint32_t storage = NewObject(4016);
    // A mark in the viewport word. Construction leaves it as it found it, and it is Init that
    // stores the viewport.
    WriteWords(storage + 3744, {0x77777777});
    CallCdecl(0xa0cb0, {storage});
    // The two arrays fill the space up to the viewport word without a gap: 40 aliases of 16 bytes
    // from 44 end at 684, and 255 bindings of 12 bytes from 684 end at 3744. Changing either count
    // or size moves every field behind it.
    EXPECT_EQ(calls, (std::vector<Args>{{0x36b00, storage, 0},
                                        {0x18fc82, storage + 44, 16, 40, 0x13b430, 0x8daf0},
                                        {0x18fc82, storage + 684, 12, 255, 0x13b430, 0x1af90},
                                        {0x3b950, 0x64CC1A55, 0xAC7C1A55, 0x24b918, 0}}));
    EXPECT_EQ(ReadGuestU32(storage), 0x24b930u);
    EXPECT_EQ(ReadGuestU32(storage + 40), 0x24b92cu);
    EXPECT_EQ(ReadGuestU32(storage + 3748), 0xE2E2E2u);
    EXPECT_EQ(ReadGuestU32(storage + 3744), 0x77777777u);
    // Both classes registered on first use, each with its package.
    std::vector<Args> registered;
    for (const auto& [reg, link, record] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
             {0x71940, 0x69c80, 0xAC7C1A57}, {0x3d6f0, 0x36710, 0x64CC1A57}}) {
        const uint32_t r = reg, l = link, made = record;
        Fake(r, Cdecl(1, [&registered, r, made](GuestContext*, const Args& a) {
                 registered.push_back({r, a[0]});
                 return made;
             }));
        Fake(l, Cdecl(0, [&registered, l](GuestContext*, const Args&) {
                 registered.push_back({l});
                 return 0u;
             }));
    }
    WriteWords(0x447f68, {0});
    WriteWords(0x3850c4, {0});
    calls.clear();
    CallCdecl(0xa0cb0, {storage});
    EXPECT_EQ(registered, (std::vector<Args>{{0x71940, 0x230498}, {0x69c80}, {0x3d6f0, 0x229908}, {0x36710}}));
    EXPECT_EQ(calls.back(), (Args{0x3b950, 0x64CC1A57, 0xAC7C1A57, 0x24b918, 0}));
    // A missing key enumeration's error passes the constructor's guard and gains its name.
    const uint32_t chain = ReadGuestU32(kpcr);
    history.clear();
    // Lets an error pass while the key enumeration is being looked up. The constructor's guard
    // must add its name to the history and also be unlinked, so the chain word is compared with
    // its value from before the call.
    guard_pass_at = 0x3b950;
    CallCdecl(0xa0cb0, {storage});
    EXPECT_EQ(guard_pass_at, 0u);
    ExpectLines(history, {{0x229994, 0x24b8f8}});
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
}

TEST_F(InputTest, DeleteDestroysTheMembersAndFreesOnFlag1) {
    // Bit 0 alone decides on freeing: 0xFFFFFFFE has every other bit set and must not free.
    for (uint32_t flags : {0u, 1u, 0xFFFFFFFEu}) {
        std::vector<Args> calls;
        Fake(0x36cb0, Stdcall(0, [&calls](GuestContext* c, const Args&) {
                 calls.push_back({0x36cb0, c->ecx, ReadGuestU32(c->ecx), ReadGuestU32(c->ecx + 40)});
                 return 1u;
             }));
        Fake(0x18fc22, Stdcall(4, [&calls](GuestContext*, const Args& a) {
                 calls.push_back({0x18fc22, a[0], a[1], a[2], a[3]});
                 return 0u;
             }));
        Fake(0x4a700, Stdcall(0, [&calls](GuestContext* c, const Args&) {
                 calls.push_back({0x4a700, c->ecx});
                 return 0u;
             }));
        Fake(0x11a40, Cdecl(2, [&calls](GuestContext*, const Args& a) {
                 calls.push_back({0x11a40, a[0], a[1]});
                 return 0u;
             }));
        // Overwrites the interface's table so that the recorded 0x24b92c proves the routine puts
        // its own tables back before it calls anything else.
        WriteWords(input + 40, {0x40404040});
        EXPECT_EQ(CallThiscall(0xa0cc0, input, {flags}), input);
        // The bindings are destroyed before the aliases, the reverse of the order in which they
        // were built. The free comes last, since the earlier steps still work on the object's
        // memory.
        std::vector<Args> want{{0x36cb0, input, 0x24b930, 0x24b92c},
                               {0x18fc22, input + 684, 12, 255, 0x1af90},
                               {0x18fc22, input + 44, 16, 40, 0x8daf0},
                               {0x4a700, input}};
        if (flags & 1) want.push_back({0x11a40, input, 4016});
        EXPECT_EQ(calls, want) << flags;
    }
    PrepareCall({});
    const uint32_t esp = ctx.esp;
    LookupGuestFunction(0xa0d74)(&ctx);
    EXPECT_EQ(ctx.esp, esp + 4);
}

TEST_F(InputTest, SerialisationHandsTheKeyEnumerationToTheArchive) {
    std::vector<Args> calls;
    Fake(0x36fe0, Stdcall(1, [&calls](GuestContext* c, const Args& a) {
             calls.push_back({0x36fe0, c->ecx, a[0]});
             return 0u;
         }));
    const uint32_t archive = AllocData(64), table = AllocData(64);
    WriteWords(archive, {table});
    WriteWords(table + 24, {FakeAt(Stdcall(1, [&calls](GuestContext* c, const Args& a) {
                   calls.push_back({24, c->ecx, a[0]});
                   return 0u;
               }))});
    CallThiscall(0x9f840, input, {archive});
    // The archive receives the address of the word at +3748, not the enumeration it holds, so it
    // can replace the pointer when loading. The parent's part goes first.
    EXPECT_EQ(calls, (std::vector<Args>{{0x36fe0, input, archive}, {24, archive, input + 3748}}));
}

TEST_F(InputTest, GuardedRoutinesNameThemselves) {
    const uint32_t text = AllocData(16);
    WriteWideText(text, u"K3");
    SetString(input + 684 + 12 * 40, u"Jump");
    Fake(0x2f8b0, Cdecl(0, [](GuestContext*, const Args&) { return 0u; }));
    // From here on the fakes stop the routine at a chosen callee. PassHostGuardsAt is called with
    // an identifier, and each row of the table below gives the identifier at which its error
    // should pass.
    Fake(0x31250, Cdecl(0, [this](GuestContext* c, const Args&) {
             PassHostGuardsAt(c, 0x31250);
             return 0u;
         }));
    Fake(0x36fe0, Stdcall(1, [this](GuestContext* c, const Args&) {
             PassHostGuardsAt(c, 0x36fe0);
             return 0u;
         }));
    Fake(0x33280, Stdcall(2, [this](GuestContext* c, const Args&) {
             PassHostGuardsAt(c, 0x33280);
             WriteGuestU32(c->ecx, 0);
             return c->ecx;
         }));
    Fake(0x2f880, Stdcall(1, [this](GuestContext* c, const Args&) {
             PassHostGuardsAt(c, 0x2f880);
             return 0u;
         }));
    Slot(132, FakeAt(Stdcall(2, [this](GuestContext* c, const Args&) {
             PassHostGuardsAt(c, 132);
             return 0u;
         })));
    Slot(100, FakeAt(Stdcall(4, [this](GuestContext* c, const Args&) {
             PassHostGuardsAt(c, 100);
             return 0u;
         })));
    Slot(112, FakeAt(Stdcall(0, [this](GuestContext* c, const Args&) {
             PassHostGuardsAt(c, 112);
             return 0u;
         })));
    Fake(0x13610, Cdecl(1, [this](GuestContext* c, const Args&) {
             PassHostGuardsAt(c, 0x13610);
             return 0u;
         }));
    const uint32_t viewport_table = AllocData(256);
    WriteWords(viewport, {viewport_table});
    WriteWords(viewport_table + 128, {FakeAt(Stdcall(1, [this](GuestContext* c, const Args&) {
                   PassHostGuardsAt(c, 128);
                   return 0u;
               }))});
    WriteWords(0x2c5144, {1});
    // No actor, so the tick does nothing beyond repeating the held key and the reset nothing
    // beyond telling the viewport. Both then reach their chosen callee without needing the field
    // list.
    WriteWords(viewport + 48, {0});
    WriteGuestU8(input + 3760 + 5, 1);
    const uint32_t stream = AllocData(4), archive = AllocData(8), archive_table = AllocData(64);
    WriteWords(archive, {archive_table});
    WriteWords(archive_table + 24, {FakeAt(Stdcall(1, [](GuestContext*, const Args&) { return 0u; }))});
    // A row holds a label, the address of the name the guard should add, the callee at which the
    // error passes, and the call that gets there.
    ExpectGuardedRoutinesNameThemselves({
        {"text lines", 0x24b5b4, 0x31250, [&] { CallThiscall(kTextLines, input, {stream, 0}); }},
        {"serialise", 0x24b5fc, 0x36fe0, [&] { CallThiscall(0x9f840, input, {archive}); }},
        {"find key", 0x24b8c4, 0x33280, [&] { CallThiscall(kFindKey, input, {text, AllocData(4)}); }},
        {"byte field", 0x24b620, 0x33280, [&] { CallThiscall(kFindByte, input, {actor, text}); }},
        {"float field", 0x24b684, 0x33280, [&] { CallThiscall(kFindFloat, input, {actor, text}); }},
        {"command", 0x24b710, 0x2f880, [&] { Command(u"Button x"); }},
        {"key event", 0x24b83c, 132, [&] { CallThiscall(kProcessKey, input, {0, 40, 1, 0}); }},
        {"tick", 0x24b874, 100, [&] {
             WriteGuestU8(input + 3760 + 5, 1);  // the reset below clears it
             CallThiscall(kTick, input, {W(0.5f), 0});
         }},
        {"init", 0x24b6b0, 112, [&] { CallThiscall(kInit, input, {viewport}); }},
        {"key name", 0x24b89c, 0x13610, [&] { CallThiscall(kKeyName, input, {3}); }},
        {"reset", 0x24b9d0, 128, [&] { CallThiscall(kReset, input); }},
    });
    // An alias's text runs under a second guard: its name first, then the handler's.
    WriteWords(input + 44, {Name(u"Dodge")});
    SetString(input + 48, u"Roll");
    Fake(0x33280, Stdcall(2, [this](GuestContext* c, const Args& a) {
             WriteGuestU32(c->ecx, names[ReadWideText(a[0])]);
             return c->ecx;
         }));
    history.clear();
    guard_pass_text = false;
    guard_pass_at = 132;
    EXPECT_EQ(Command(u"Dodge"), 1u);
    // The inner guard surrounds only the run of the alias's text, so its name is added before that
    // of the command routine around it.
    ExpectLines(history, {{0x229994, 0x24b72c}, {0x229994, 0x24b710}});
}


TEST_F(InputTest, TheAxisCommandsTokenEntryFinishesTheCommand) {
    float_field = actor + 1200;
    WriteWords(float_field, {W(0.5f)});
    SetAction(2, 0.0625f);
    const uint32_t text = AllocData(64);
    // The text starts after the word Axis: at this entry the command word has already been
    // consumed, and the field name is the next token.
    WriteWideText(text, u"aTurn Speed=3");
    PrepareCall({text, 0xDE71CE});
    const uint32_t esp = ctx.esp, chain = ReadGuestU32(kpcr);
    for (int i = 0; i < 4; ++i) Push(&ctx, 0xF00 + i);
    // Room for the routine's locals: 512 bytes hold the 256 characters of the token buffer, and 16
    // more come with it. The guard record has to lie below them for the routine's offsets from esp
    // to be right.
    ctx.esp -= 512 + 16;
    for (uint32_t w : {0u, 0u, 0x24b710u, 0x10fe8u, chain}) Push(&ctx, w);
    WriteGuestU32(kpcr, ctx.esp);
    ctx.ebx = actor, ctx.esi = input + 40, ctx.edi = input;
    // Garbage in the registers that the entry must not read. What it relies on is the actor in
    // ebx, the command interface in esi and the object in edi.
    ctx.eax = 0xBAD1, ctx.ecx = 0xBAD2, ctx.edx = 0xBAD3, ctx.ebp = 0xBAD4;
    LookupGuestFunction(0xa0078)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ctx.esp, esp + 4 + 8);
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
    EXPECT_EQ(lookups, (std::vector<Lookup>{{2, actor, u"aTurn"}}));
    // The field goes from 0.5 to 0.5 + 3 * 0.0625 = 0.6875, the rule for action 2 with a speed of
    // 3, just as if the whole command had been run from its start.
    EXPECT_EQ(ReadGuestU32(float_field), W(static_cast<float>(0.5 + 3.0 * 0.0625)));
    // The byte lookup's return entry pops its two arguments.
    PrepareCall({1, 2});
    const uint32_t at = ctx.esp;
    LookupGuestFunction(0x9fc7f)(&ctx);
    // Twelve bytes: the return address and the two arguments.
    EXPECT_EQ(ctx.esp, at + 12);
}

}  // namespace TW_TEST_FILE_ID
