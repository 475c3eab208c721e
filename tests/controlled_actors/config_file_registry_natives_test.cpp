// The natives over configuration, files and registry records: the level owner's URL
// option set and map read with the logged cast, the URL option read back from the
// configuration, the class reload and the two command natives; the registry records by
// index and the object204 prefix cycle; the file-name cycle; the property text saved to
// a file; the folder index's enumeration and copy, with the copy's secondary entries and
// catch funclets. Strings, wide texts, maps, record arrays, formatting, output devices,
// the URL option save and the configuration object are the real ones; the URL's other
// routines, the registry's list, the file manager, the whole-file load and save, the
// property writer and the kernel's time are fakes over state kept here. The option,
// registry and cycle models below follow the routines' descriptions, not the unit.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

using Text16 = std::u16string;
using Args = std::vector<uint32_t>;

constexpr uint32_t kCast = 0xc7770, kOptionSet = 0xc7880, kMapGet = 0xc7a60, kOptionGet = 0xcae00,
                   kReload = 0xc7c10, kCapture = 0xc7cb0, kFormatted = 0xc8fb0;
constexpr uint32_t kNameGet = 0xca980, kDescGet = 0xcab40, kDescOutOfRange = 0xcacc8, kPrefixCycle = 0xcafb0;
constexpr uint32_t kFileCycle = 0xc9fd0, kSave = 0xcceb0, kSaveNative = 0xcd720;
constexpr uint32_t kIndexGet = 0xcf780, kIndexCopy = 0xcfa10;
// Stand-ins.
constexpr uint32_t kFullName = 0x36be0, kUrlSetOption = 0x1102b0, kUrlConstruct = 0x110580, kUrlReadSection = 0x1103f0,
                   kUrlGetOption = 0x10ff00, kUrlDestroy = 0x924a0, kCast296 = 0x953e0, kResetConfig = 0x3e030,
                   kFindChecked = 0x3b950, kCatalogue = 0x3f160, kTimeGet = 0x4b0d0, kWriteProperties = 0x78500,
                   kRegister220 = 0x9b7c0, kLink220 = 0x94980, kLoadFile = 0x31dc0, kSaveFile = 0x31ff0,
                   kMapRehash = 0x38ae0, kAssignText = 0x15770, kConstructText = 0x114a0, kDestroyString = 0x12000,
                   kCacheConstruct = 0xceb60;
// RunNative fills kNativeTable with one handler per parameter position, and a handler leaves the
// address of the named variable in kOutParam.
constexpr uint32_t kNativeTable = 0x2f5b80, kOutParam = 0x2c2ee8, kPathObjectGlobal = 0x2c2f10,
                   kConfigGlobal = 0x2c2f00, kNameArray = 0x381030;
// These are slots that hold pointers to class records, not the records themselves. A zero in
// kClass220 makes the cast register the class first.
constexpr uint32_t kClass220 = 0x448b34, kClass204 = 0x448fc0, kMetaclass = 0x2f5a6c;
constexpr uint32_t kNameFormat = 0x229994, kLocationFormat = 0x22f488, kHostGuard = 0x10fe8;
// Where a guard test lets an exception pass.
constexpr uint32_t kAtParam = 1, kAtAssignText = 2, kAtCommand = 3, kAtProperties = 4, kAtCast296 = 5;

Text16 Widen(const std::string& s) { return Text16(s.begin(), s.end()); }
std::string Narrow(const Text16& s) { return std::string(s.begin(), s.end()); }
// Folds ASCII capitals alone, so 'A' (65) becomes 'a' (97) and other characters pass unchanged.
// The comparisons built on it are therefore case-blind for ASCII text only.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
bool SameNoCase(const Text16& a, const Text16& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}
// The length test comes first, so a start longer than the text is a plain mismatch. An empty start
// matches any text.
bool BeginsNoCase(const Text16& text, const Text16& start) {
    return text.size() >= start.size() && SameNoCase(text.substr(0, start.size()), start);
}

struct NativesTest : EngineFixture {
    // The base fixture must be set up first, because the allocation and guest writes below go
    // through it. The fakes go in last, once the texts and output devices are in place.
    void SetUp() override {
        EngineFixture::SetUp();
        // Builds the 256-entry table of the reflected CRC-32 one bit at a time. For entry 128,
        // seven even steps shift the value down to 1, and the eighth shifts it to 0 and applies
        // the polynomial, which gives 0xEDB88320.
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            WriteWords(0x2fa210 + 4 * i, {c});
        }
        // Room for 256 sixteen-bit entries indexed by character. The entry written is the one for
        // the space, at byte offset 64, and the global then points at the table.
        const uint32_t classes = AllocData(512);
        WriteGuestU16(classes + 2 * ' ', 0x48);
        WriteWords(0x2c26a4, {classes});
        WriteWords(0x2c26ac, {1});
        // The game image's texts, one distinctive text per address.
        const std::pair<uint32_t, Text16> texts[] = {
            {0x2298a8, u""},
            {0x23485c, u"=>"},                 // the option and configuration separator
            {0x24a47c, u"UrlKeep"},            // the saved options' section
            {0x232698, u"Keep.cfg"},           // and file
            {0x22aa88, u"cast: %s is no %s"},
            {0x22aab8, u"(nobody)"},
            {0x24f2d8, u"open %s@%s"},
            {0x24f3ec, u"*.%s"},
            {0x2319a8, u"|"},
            {0x2316e4, u"^"},                  // the folder separator (a format in the cycle)
            {0x22fafc, u"!"},
            {0x231368, u"~"},
            {0x2303fc, u"#"},                  // the extension separator
            {0x24fd28, u"no ext in %s"},
            {0x24fcf0, u"copy %s <- %s"},
            {0x24fc9c, u"%s.idx"},
            {0x24fc90, u"Imports"},
            {0x24f654, u"saving props"},
            {0x24a9d0, u"cannot write %s"},
            // The configuration object's.
            {0x22aa70, u"buckets"},
            {0x24f28c, u"[%s]\n"},
            {0x24f27c, u"%s=>%s\n"},
            {0x233f28, u"\n"},
            {0x24f764, u".tcf"},
            {0x231790, u"Second.tcf"},
            {0x24f74c, u"Dflt.tcf"},
        };
        // The addresses are fixed, so the expected strings in the tests follow from this table.
        // The separator "=>" itself starts with '=', so code that splits an option at its first
        // '=' leaves the '>' on the value: "name=>Villain" gives "name" and ">Villain".
        for (const auto& t : texts) WriteWideText(t.first, t.second);
        // This word is a pointer to a text, unlike the entries above, which are the characters
        // themselves. It supplies the second argument of the "open %s@%s" command, hence the
        // "@Tail7" that the command test expects.
        WriteWords(0x297edc, {Text(u"Tail7")});
        for (uint32_t name : {0x24ef6cu, 0x24efa4u, 0x24f074u, 0x24f0b8u, 0x24f29cu, 0x24f490u, 0x24f428u, 0x24f458u,
                              0x24f4d0u, 0x24f3bcu, 0x24f618u, 0x24f6b8u, 0x24fc5cu, 0x24fcb8u})
            WriteWideText(name, u"routine " + Widen(std::to_string(name)));
        // Each device's output is kept in device_lines under the address returned here, so a test
        // can tell an error report from a log line by asking Lines for the right device.
        log_device = InstallOutputDevice(0x296190);
        error_device = InstallOutputDevice(0x296194);
        file_error_device = InstallOutputDevice(0x296198);
        // The capture device's log operation is the string box's append.
        WriteWords(0x229c94, {0x12070});
        // The object arrives in ecx, and the single stack argument is taken off but not used.
        Fake(kFullName, Stdcall(1, [this](GuestContext* c, const Args&) { return FullName(c->ecx); }));
        InstallClasses();
        InstallUrl();
        InstallRegistry();
        InstallFileManager();
        InstallPathObject();
    }

    // ---- guest values ----
    uint32_t Text(const Text16& s) {
        // Two bytes for each character and two for the terminator. Each call takes new fixture
        // space, so an address handed out earlier keeps its text.
        const uint32_t a = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(a, s);
        return a;
    }
    // A counted string is three words: data, count and capacity. The count is tested before the
    // data pointer is followed, because an empty string may have a null pointer there.
    Text16 StringAt(uint32_t s) { return ReadGuestU32(s + 4) == 0 ? u"" : ReadWideText(ReadGuestU32(s)); }
    // A counted string on the guest heap, as the game's constructor makes it.
    uint32_t NewString(const Text16& s, uint32_t at = 0) {
        // Zero asks for a new 12-byte header. Any other address is built in place, which is how a
        // test puts a string inside an object, such as the map at owner + 140. The constructor
        // does not free a string already there.
        if (at == 0) at = AllocData(12);
        CallThiscall(kConstructText, at, {Text(s)});
        return at;
    }
    void FreeString(uint32_t s) { CallThiscall(kDestroyString, s); }
    // A DynArray of counted strings in fixture data (not to be freed by the unit).
    void WriteStringArray(uint32_t array, const std::vector<Text16>& items) {
        // The extra 12 bytes keep the allocation from being zero-sized when the list is empty. The
        // count stored for each item includes the terminator, so "Solo" has 5 and an empty item
        // has 1, not 0.
        const uint32_t data = AllocData(12 * static_cast<uint32_t>(items.size()) + 12);
        for (size_t i = 0; i < items.size(); ++i) {
            const uint32_t s = data + 12 * static_cast<uint32_t>(i);
            const uint32_t chars = static_cast<uint32_t>(items[i].size()) + 1;
            WriteWords(s, {Text(items[i]), chars, chars});
        }
        WriteWords(array, {data, static_cast<uint32_t>(items.size()), static_cast<uint32_t>(items.size())});
    }
    // Reads the array as it stands now, at 12 bytes an item, so it serves both for arrays written
    // by the fixture and for those changed by a fake.
    std::vector<Text16> StringArray(uint32_t array) {
        std::vector<Text16> out;
        for (uint32_t i = 0; i < ReadGuestU32(array + 4); ++i) out.push_back(StringAt(ReadGuestU32(array) + 12 * i));
        return out;
    }
    std::vector<Text16> Lines(uint32_t device) {
        std::vector<Text16> out;
        for (const auto& l : device_lines[device]) out.push_back(l.first);
        return out;
    }

    // ---- natives ----
    // A parameter: a word, a counted string built in the native's local, or nothing (an
    // omitted optional parameter); `variable` is the address the expression names.
    struct Param {
        // The kind decides what the handler stores at the destination: a word, a newly constructed
        // string, or nothing at all, so that for kOmitted whatever the native put there beforehand
        // stands.
        enum Kind { kWord, kString, kOmitted } kind = kWord;
        uint32_t word = 0;
        Text16 text;
        uint32_t variable = 0;
    };
    static Param Word(uint32_t w) { return {Param::kWord, w, {}, 0}; }
    static Param Str(const Text16& t, uint32_t variable = 0) { return {Param::kString, 0, t, variable}; }
    static Param Omitted() { return {Param::kOmitted, 0, {}, 0}; }
    // Runs the native on `object` with a string result room; returns the result address.
    uint32_t RunNative(uint32_t entry, uint32_t object, std::vector<Param> params) {
        // The script frame has the node at +4, a context word at +8 and the code pointer at +12.
        // The frame is kept in a member because the handlers outlive this call and must compare
        // against the frame of the current run.
        frame = AllocData(32);
        const uint32_t code = AllocData(16), node = AllocData(80), result = AllocData(12);
        WriteWords(node + 72, {code - 0x40});
        WriteWords(frame + 4, {node, 0x5C0B0000, code});
        // Handlers know just their position, so the values must be in this member before the
        // native runs. One handler can then serve later runs with other parameters.
        native_params = params;
        for (uint32_t i = 0; i < params.size(); ++i) {
            // The code is the bytes 0, 1, 2 and so on, each an index into kNativeTable, so reading
            // parameter i calls handler i. With 16 bytes of code there is room for at most 15
            // parameters and the closing byte.
            WriteBytes(code + i, &i, 1);
            // A handler is made the first time its position is needed and reused after that. The
            // table entry is still rewritten on each run.
            if (param_handlers.size() <= i)
                param_handlers.push_back(FakeAt(Stdcall(2, [this, i](GuestContext* c, const Args& a) {
                    EXPECT_EQ(c->ecx, 0x5C0B0000u);
                    EXPECT_EQ(a[0], frame);
                    PassHostGuardsAt(c, kAtParam);
                    const Param& p = native_params[i];
                    if (p.kind == Param::kWord) WriteGuestU32(a[1], p.word);
                    if (p.kind == Param::kString) {
                        const Text16 t = p.text;
                        // Constructed rather than assigned, since the destination is the native's
                        // local and is treated as raw room. The named variable on the next line
                        // already holds a string, so it gets an assignment, which can release the
                        // old text.
                        guest::CallThiscall(c, 0xFE00FFF4, kConstructText, a[1], Text(t));
                        if (p.variable) guest::CallThiscall(c, 0xFE00FFF4, kAssignText, p.variable, Text(t));
                    }
                    if (p.variable) WriteGuestU32(kOutParam, p.variable);
                    return 0u;
                })));
            WriteWords(kNativeTable + 4 * i, {param_handlers[i]});
        }
        // A marker that no handler sets. If the native reads the out-parameter address after a
        // parameter with no variable, it meets this value and not an address left by an earlier
        // run.
        WriteWords(kOutParam, {0x0BAD0BAD});
        CallThiscall(entry, object, {frame, result});
        // The native must consume one byte for each parameter and one more to close the list. With
        // three parameters the pointer has to end at code + 4; a parameter skipped or read twice
        // shows up here.
        EXPECT_EQ(ReadGuestU32(frame + 12), code + params.size() + 1);
        return result;
    }
    // A native whose result is a string: its text, the string freed.
    Text16 StringResult(uint32_t result) {
        // The text is copied to the host before the string is freed, since the free gives up the
        // characters. Tests that compare heap_blocks depend on this release.
        const Text16 t = StringAt(result);
        FreeString(result);
        return t;
    }
    std::vector<Param> native_params;
    std::vector<uint32_t> param_handlers;
    uint32_t frame = 0;

    // The object full names the fake gives, one text per object.
    std::map<uint32_t, uint32_t> full_names;
    // The address is cached, so asking again for the same object gives the same text. The text
    // ends in the object's address in decimal, which lets a test predict the report.
    uint32_t FullName(uint32_t object) {
        auto it = full_names.find(object);
        if (it == full_names.end()) it = full_names.emplace(object, Text(u"full:" + Widen(std::to_string(object)))).first;
        return it->second;
    }

    // ---- classes ----
    uint32_t class220 = 0, foreign_class = 0, derived220 = 0, class204 = 0, metaclass = 0;
    std::vector<uint32_t> class_calls;
    // Sets up just enough of the class records for the cast. The parent link is at +40, so
    // derived220 leads to class220, while foreign_class is given no link. The name index 7 at +32
    // selects the word at names + 28, that is 7 * 4, whose entry has "GameEngine" at +12.
    void InstallClasses() {
        class220 = AllocData(1280);
        derived220 = AllocData(1280);
        foreign_class = AllocData(1280);
        WriteWords(derived220 + 40, {class220});
        WriteWords(class220 + 32, {7});
        const uint32_t names = AllocData(64), entry = AllocData(64);
        WriteWords(names + 28, {entry});
        WriteWideText(entry + 12, u"GameEngine");
        WriteWords(kNameArray, {names});
        WriteWords(kClass220, {class220});
        class204 = AllocData(1280);
        metaclass = AllocData(1280);
        WriteWords(kClass204, {class204});
        WriteWords(kMetaclass, {metaclass});
        Fake(kRegister220, Cdecl(1, [this](GuestContext*, const Args& a) {
            class_calls.push_back(a[0]);
            return class220;
        }));
        // Records what the slot holds at the moment of the call, which shows whether the record
        // was stored before linking. This fake has no calling-convention wrapper, so it must take
        // the return address off the stack itself.
        Fake(kLink220, [this](GuestContext* c) {
            class_calls.push_back(ReadGuestU32(kClass220));
            c->esp += 4;
        });
    }
    // The class pointer is at +36. Passing 0 makes an object that exists but has no class, a
    // different case from a null object.
    uint32_t ObjectOf(uint32_t klass) {
        const uint32_t o = AllocData(256);
        WriteWords(o + 36, {klass});
        return o;
    }

    // ---- the URL ----
    // Options live in the URL's DynArray of counted strings at +40 (fixture data). The
    // option set follows its description: the first option agreeing up to and including
    // the text's first '=' (letter case ignored) is replaced, else the text appended.
    std::vector<Text16> Options(uint32_t url) { return StringArray(url + 40); }
    void SetOptions(uint32_t url, const std::vector<Text16>& options) { WriteStringArray(url + 40, options); }
    std::vector<std::pair<uint32_t, Text16>> option_sets;
    std::vector<Args> url_calls;  // {routine, url, ...}
    std::vector<Text16> saved_section;
    std::vector<Args> config_writes;  // slot 12 of the configuration object
    std::vector<std::vector<Text16>> config_write_texts;
    void InstallUrl() {
        // The compared length takes in the '='. For "Name=>Hero" it is 5, so "NAME=first" matches
        // and is replaced, and the break leaves a later "name=second" alone. A text without '=' is
        // compared with its terminator: "Solo" matches "solo" but not "Soloist", whose fifth
        // character is not zero.
        Fake(kUrlSetOption, Stdcall(1, [this](GuestContext* c, const Args& a) {
            const uint32_t url = c->ecx;
            const Text16 text = ReadWideText(a[0]);
            option_sets.push_back({url, text});
            std::vector<Text16> options = Options(url);
            const size_t eq = text.find(u'=');
            const size_t n = eq == Text16::npos ? text.size() + 1 : eq + 1;
            bool replaced = false;
            for (Text16& o : options) {
                const Text16 a16 = (o + u'\0').substr(0, std::min(n, o.size() + 1));
                const Text16 b16 = (text + u'\0').substr(0, n);
                if (SameNoCase(a16, b16)) {
                    o = text;
                    replaced = true;
                    break;
                }
            }
            if (!replaced) options.push_back(text);
            SetOptions(url, options);
            return 0u;
        }));
        // Clears 17 words and returns the object, as a constructor does. The clearing matters
        // because the option array at +40 must start empty before the section is read into it.
        Fake(kUrlConstruct, Stdcall(1, [this](GuestContext* c, const Args& a) {
            url_calls.push_back({kUrlConstruct, c->ecx, a[0]});
            for (uint32_t w = 0; w < 68; w += 4) WriteGuestU32(c->ecx + w, 0);
            WriteGuestU32(c->ecx + 64, 1);
            return c->ecx;
        }));
        // Each saved line goes through the option-set fake, so a later line replaces an earlier
        // one with the same key: "Team=>Red" followed by "Team=>Blue" leaves only Blue.
        Fake(kUrlReadSection, Stdcall(2, [this](GuestContext* c, const Args& a) {
            url_calls.push_back({kUrlReadSection, c->ecx, a[0], a[1]});
            const uint32_t url = c->ecx;
            for (const Text16& line : saved_section) guest::CallThiscall(c, 0xFE00FFF4, kUrlSetOption, url, Text(line));
            return 0u;
        }));
        // Returns a pointer into the option's own characters just after the key, or the caller's
        // default when nothing matches. The key must therefore carry its separator: "Team=>" on
        // "Team=>Blue" skips 6 characters and gives "Blue". The pointer is of use only while the
        // option lives, so the caller has to copy before destroying the URL.
        Fake(kUrlGetOption, Stdcall(2, [this](GuestContext* c, const Args& a) {
            const Text16 key = ReadWideText(a[0]);
            url_calls.push_back({kUrlGetOption, c->ecx, a[1]});
            const uint32_t options = c->ecx + 40;
            for (uint32_t i = 0; i < ReadGuestU32(options + 4); ++i) {
                const uint32_t s = ReadGuestU32(options) + 12 * i;
                if (BeginsNoCase(StringAt(s), key)) return ReadGuestU32(s) + 2 * static_cast<uint32_t>(key.size());
            }
            return a[1];
        }));
        // Just records the call. The option strings are fixture data, so there is nothing here to
        // free.
        Fake(kUrlDestroy, Stdcall(0, [this](GuestContext* c, const Args&) {
            url_calls.push_back({kUrlDestroy, c->ecx});
            return 0u;
        }));
        // The configuration object: slot 12 records the write.
        const uint32_t config = AllocData(16), vtable = AllocData(64);
        WriteWords(config, {vtable});
        WriteWords(kConfigGlobal, {config});
        // Slot 12 lies at byte 48. The key and value are read during the call, because the raw
        // pointers kept in config_writes may refer to strings that are gone once the native
        // returns.
        WriteWords(vtable + 48, {FakeAt(Stdcall(4, [this](GuestContext*, const Args& a) {
                       config_writes.push_back(a);
                       config_write_texts.push_back({ReadWideText(a[1]), ReadWideText(a[2])});
                       return 0u;
                   }))});
    }

    // ---- registry ----
    // Records by class: the catalogue's list gets copies (real strings) of those listed
    // under the class it is asked for.
    struct Record {
        Text16 name, description;
    };
    // The fake looks a class up with operator[], so one with no entry counts as having no records
    // and needs no setup.
    std::map<uint32_t, std::vector<Record>> registry;  // class record -> records
    std::map<Text16, uint32_t> class_names;            // class name -> class record
    std::vector<Args> catalogue_calls, find_calls;
    void InstallRegistry() {
        // The name is matched exactly, letter case included. An unknown name ends in a throw, not
        // a zero result, after the guards have been passed.
        Fake(kFindChecked, Cdecl(4, [this](GuestContext* c, const Args& a) {
            find_calls.push_back(a);
            auto it = class_names.find(ReadWideText(a[2]));
            if (it != class_names.end()) return it->second;
            PassHostGuards(c);
            throw GuestThrowReachedHost{0x0E0E0E0E, 0, 0};
        }));
        // The third argument chooses the class when it is nonzero, otherwise the second does. With
        // no records the list stays at its three zero words and nothing is allocated.
        Fake(kCatalogue, Cdecl(4, [this](GuestContext* c, const Args& a) {
            catalogue_calls.push_back(a);
            const uint32_t list = a[0];
            EXPECT_EQ(ReadWords(list, 3), (Args{0, 0, 0}));
            const std::vector<Record>& records = registry[a[2] != 0 ? a[2] : a[1]];
            const uint32_t n = static_cast<uint32_t>(records.size());
            if (n == 0) return 0u;
            const uint32_t allocator = ReadGuestU32(0x2961a0);
            // The block comes from the guest allocator, so the routine under test can free it like
            // its own. Each record is five strings of 12 bytes, 60 in all. The result must be
            // taken from eax at once, since the string constructors called below can overwrite it.
            guest::CallThiscall(c, 0xFE00FFF4, ReadGuestU32(ReadGuestU32(allocator)), allocator, 60 * n, 0x22aa70u);
            const uint32_t data = c->eax;
            WriteWords(list, {data, n, n});
            for (uint32_t i = 0; i < n; ++i) {
                // Field f of record i is at data + 60 * i + 12 * f, so the description, field 3,
                // of record 2 is at data + 156. The other texts are fixed and distinct, so reading
                // the wrong field shows in the result.
                const Text16 fields[5] = {records[i].name, u"Class", u"Meta", records[i].description, u"Fifth"};
                for (uint32_t f = 0; f < 5; ++f)
                    guest::CallThiscall(c, 0xFE00FFF4, kConstructText, data + 60 * i + 12 * f, Text(fields[f]));
            }
            return 0u;
        }));
    }

    // ---- the file manager, the whole-file load and save ----
    // Slot 18 names (name, mode) as "<mode>|name"; slot 2 gives the size of a file, -1 when
    // there is none; a loaded file is read under its own name when it exists, its written
    // one under "3|name". Slot 1 opens a writer archive unless refused; slot 5 records the
    // copy and answers copy_result; slot 10 lists the names kept for the pattern.
    uint32_t manager = 0;
    std::map<Text16, Text16> files;
    std::vector<std::pair<Text16, Text16>> saves;
    std::map<Text16, std::vector<Text16>> listings;
    std::vector<Text16> searches;
    std::vector<std::vector<Text16>> copies;
    std::vector<Args> copy_flags, writer_opens, writer_destroys;
    std::vector<Text16> writer_names;
    uint32_t copy_result = 1, writer = 0;
    bool refuse_writer = false;
    // The manager is an object whose first word points at a table of 20 slots, and slot n is at
    // byte 4 * n. Slots that get no fake here are not meant to be called.
    void InstallFileManager() {
        manager = AllocData(16);
        const uint32_t vtable = AllocData(4 * 20);
        WriteGuestU32(manager, vtable);
        WriteGuestU32(0x2961a4, manager);
        WriteGuestU32(vtable + 4 * 1, FakeAt(Stdcall(3, [this](GuestContext*, const Args& a) {
                          writer_opens.push_back(a);
                          writer_names.push_back(ReadWideText(a[0]));
                          if (refuse_writer) return 0u;
                          writer = MakeArchive(false, true);
                          // Replaces the first entry of the archive's own table, so the destroy
                          // call is recorded with its argument and the archive is not released.
                          WriteGuestU32(ReadGuestU32(writer), FakeAt(Stdcall(1, [this](GuestContext* c, const Args& d) {
                                            writer_destroys.push_back({c->ecx, d[0]});
                                            return 0u;
                                        })));
                          return writer;
                      })));
        // The size is in 16-bit characters, not bytes. An empty file gives 0, which stays distinct
        // from the all-ones answer for a missing one.
        WriteGuestU32(vtable + 4 * 2, FakeAt(Stdcall(1, [this](GuestContext*, const Args& a) {
                          auto it = files.find(ReadWideText(a[0]));
                          return it == files.end() ? 0xFFFFFFFFu : static_cast<uint32_t>(it->second.size());
                      })));
        WriteGuestU32(vtable + 4 * 5, FakeAt(Stdcall(5, [this](GuestContext*, const Args& a) {
                          copies.push_back({ReadWideText(a[0]), ReadWideText(a[1])});
                          copy_flags.push_back({a[2], a[3], a[4]});
                          return copy_result;
                      })));
        WriteGuestU32(vtable + 4 * 10, FakeAt(Stdcall(4, [this](GuestContext* c, const Args& a) {
                          const Text16 pattern = ReadWideText(a[1]);
                          searches.push_back(pattern);
                          EXPECT_EQ(a[2], 1u);
                          EXPECT_EQ(a[3], 0u);
                          const uint32_t list = a[0];
                          // Appends one name at a time after whatever the list already holds. The
                          // allocator's second entry resizes the block, and the list is given the
                          // new address before the next round, because the block may have moved.
                          // Both the block and the strings are on the guest heap for the caller to
                          // free.
                          for (const Text16& name : listings[pattern]) {
                              const uint32_t at = ReadGuestU32(list + 4);
                              const uint32_t allocator = ReadGuestU32(0x2961a0);
                              guest::CallThiscall(c, 0xFE00FFF4, ReadGuestU32(ReadGuestU32(allocator) + 4), allocator,
                                                  ReadGuestU32(list), 12 * (at + 1), 0x22aa70u);
                              const uint32_t data = c->eax;
                              WriteWords(list, {data, at + 1, at + 1});
                              guest::CallThiscall(c, 0xFE00FFF4, kConstructText, data + 12 * at, Text(name));
                          }
                          return 0u;
                      })));
        // The mode becomes a single digit, so "a.txt" with mode 3 gives "3|a.txt". This holds for
        // modes 0 to 9.
        WriteGuestU32(vtable + 4 * 18, FakeAt(Stdcall(2, [this](GuestContext*, const Args& a) {
                          return Text(Text16(1, static_cast<char16_t>(u'0' + a[1])) + u"|" + ReadWideText(a[0]));
                      })));
        // A missing file returns 0 and is not counted. An empty file counts as a load and returns
        // 1, but the destination string is left untouched, so it keeps what it held.
        Fake(kLoadFile, Cdecl(4, [this](GuestContext* c, const Args& a) {
            auto it = files.find(ReadWideText(a[1]));
            if (it == files.end()) return 0u;
            ++loads;
            if (!it->second.empty()) guest::CallThiscall(c, 0xFE00FFF4, kAssignText, a[0], Text(it->second));
            return 1u;
        }));
        // The text is recorded in saves and not put into files, so a later load does not see it. A
        // string with count 0 is taken as empty without following its data pointer.
        Fake(kSaveFile, Cdecl(4, [this](GuestContext*, const Args& a) {
            saves.push_back({ReadWideText(a[1]), ReadGuestU32(a[0] + 4) ? ReadWideText(ReadGuestU32(a[0])) : u""});
            return 1u;
        }));
    }
    int loads = 0;

    // ---- the path object ----
    uint32_t path_object = 0;
    void InstallPathObject() {
        path_object = AllocData(96);
        WriteGuestU32(kPathObjectGlobal, path_object);
        SetFolder(u"Saves", u".bak");
        SetSearchPaths({});
    }
    // An empty text is written as three zero words, the form of a string never filled. Otherwise
    // the count includes the terminator, so "Saves" gets 6.
    void SetFolder(const Text16& folder, const Text16& suffix) {
        for (auto [offset, text] : {std::pair<uint32_t, Text16>{60, folder}, {72, suffix}}) {
            const uint32_t chars = text.empty() ? 0 : static_cast<uint32_t>(text.size()) + 1;
            WriteWords(path_object + offset, {text.empty() ? 0 : Text(text), chars, chars});
        }
    }
    // The array header takes the last 12 bytes of the 96-byte path object.
    void SetSearchPaths(const std::vector<Text16>& paths) { WriteStringArray(path_object + 84, paths); }

    uint32_t log_device = 0, error_device = 0, file_error_device = 0;
};

// ---- the level owner's URL, configuration and commands ----

struct OwnerTest : NativesTest {
    // The natives reach the owner by way of actor + 508 and level + 56. The owner's class is
    // derived from class220, so the cast has to follow a parent link to accept it. Its URL starts
    // at +112, and the map string at +140 lies inside it, just before the option array at +152.
    void SetUp() override {
        NativesTest::SetUp();
        actor = AllocData(3428);
        level = AllocData(128);
        owner = ObjectOf(derived220);
        WriteWords(actor + 508, {level});
        WriteWords(level + 56, {owner});
    }
    uint32_t actor = 0, level = 0, owner = 0;
};

// The cast returns its argument unchanged even when it reports a mismatch, so callers go on with a
// foreign object. A null object is reported too, under the "(nobody)" text.
TEST_F(OwnerTest, CastPassesObject220AndReportsAnythingElseOnce) {
    const uint32_t foreign = ObjectOf(foreign_class), bare = ObjectOf(0);
    struct Row {
        uint32_t object;
        Text16 line;  // empty: nothing reported
    };
    const Row rows[] = {
        {owner, u""},
        {ObjectOf(class220), u""},
        {foreign, u"cast: full:" + Widen(std::to_string(foreign)) + u" is no GameEngine"},
        {bare, u"cast: full:" + Widen(std::to_string(bare)) + u" is no GameEngine"},
        {0, u"cast: (nobody) is no GameEngine"},
    };
    for (const Row& r : rows) {
        device_lines.clear();
        EXPECT_EQ(CallCdecl(kCast, {r.object}), r.object);
        EXPECT_EQ(Lines(error_device), r.line.empty() ? std::vector<Text16>{} : std::vector<Text16>{r.line});
    }
    // The class slot was already filled, so neither registration nor linking may have run.
    EXPECT_TRUE(class_calls.empty());
}

TEST_F(OwnerTest, CastRegistersAndLinksTheClassOnFirstUse) {
    // The null object is included because its report also needs the class name, so the class has
    // to be resolved before the object is looked at.
    for (uint32_t object : {owner, 0u}) {
        WriteWords(kClass220, {0});
        class_calls.clear();
        device_lines.clear();
        EXPECT_EQ(CallCdecl(kCast, {object}), object);
        // The package text, then the link with the record stored.
        EXPECT_EQ(class_calls, (Args{0x230498, class220}));
        EXPECT_EQ(ReadGuestU32(kClass220), class220);
        EXPECT_EQ(Lines(error_device).size(), object == 0 ? 1u : 0u);
    }
}

TEST_F(OwnerTest, OptionSetChangesTheUrlAndSavesThatKeysOptionsOnlyWithTheFlag) {
    const uint32_t url = owner + 112;
    SetOptions(url, {u"NAME=first", u"Other=1", u"name=second"});
    // Taken after the options are written and compared at the end, so a temporary string that the
    // native fails to free shows as a higher count.
    const size_t live = heap_blocks.size();
    RunNative(kOptionSet, actor, {Str(u"Name"), Str(u"Hero"), Word(0)});
    EXPECT_EQ(option_sets, (std::vector<std::pair<uint32_t, Text16>>{{url, u"Name=>Hero"}}));
    EXPECT_EQ(Options(url), (std::vector<Text16>{u"Name=>Hero", u"Other=1", u"name=second"}));
    EXPECT_TRUE(config_writes.empty());
    // With the flag: replaced again, then every option of the key written, each under its
    // own key with what follows its first '='.
    RunNative(kOptionSet, actor, {Str(u"name"), Str(u"Villain"), Word(0x100)});
    EXPECT_EQ(Options(url), (std::vector<Text16>{u"name=>Villain", u"Other=1", u"name=second"}));
    ASSERT_EQ(config_writes.size(), 2u);
    for (const Args& w : config_writes) {
        EXPECT_EQ(w[0], 0x24a47cu);
        EXPECT_EQ(w[3], 0x232698u);
    }
    // Two options still have the key "name", since the replacement stopped at the first one, and
    // both are written in array order. "Other=1" has another key and is left out.
    EXPECT_EQ(config_write_texts, (std::vector<std::vector<Text16>>{{u"name", u">Villain"}, {u"name", u"second"}}));
    EXPECT_TRUE(Lines(error_device).empty());
    EXPECT_EQ(heap_blocks.size(), live);
}

TEST_F(OwnerTest, OwnerNativesWithoutLevelOrOwnerOrWithAForeignOwner) {
    const uint32_t foreign = ObjectOf(foreign_class);
    // An empty map string, so that reading the map from the foreign owner gives the empty text.
    WriteWords(foreign + 140, {0, 0, 0});
    struct Row {
        const char* what;
        uint32_t level, owner;
        size_t reports, sets;
    };
    // Without a level the cast is not reached, so nothing is reported. A null owner is reported
    // and nothing is set. A foreign owner is reported once and then used all the same, so its URL
    // is changed and saved.
    const Row rows[] = {{"no level", 0, 0, 0, 0}, {"no owner", level, 0, 1, 0}, {"foreign owner", level, foreign, 1, 1}};
    for (const Row& r : rows) {
        WriteWords(actor + 508, {r.level});
        WriteWords(level + 56, {r.owner});
        device_lines.clear();
        option_sets.clear();
        config_writes.clear();
        const size_t live = heap_blocks.size();
        RunNative(kOptionSet, actor, {Str(u"Key"), Str(u"Val"), Word(1)});
        // Checked before the map native runs, because device_lines is not cleared in between and
        // reports from that second call would add to the number.
        EXPECT_EQ(Lines(error_device).size(), r.reports) << r.what;
        ASSERT_EQ(option_sets.size(), r.sets) << r.what;
        if (r.sets) EXPECT_EQ(option_sets[0].first, foreign + 112) << r.what;
        EXPECT_EQ(config_writes.size(), r.sets) << r.what;
        EXPECT_EQ(StringResult(RunNative(kMapGet, actor, {})), u"") << r.what;
        EXPECT_EQ(heap_blocks.size(), live) << r.what;
    }
}

TEST_F(OwnerTest, MapGetCopiesTheOwnersMapString) {
    // Built in place inside the owner. The native must return a copy, since StringResult frees
    // what it gets and the owner's string has to stay intact.
    NewString(u"Lvl-Tarn07", owner + 140);
    EXPECT_EQ(StringResult(RunNative(kMapGet, actor, {})), u"Lvl-Tarn07");
    EXPECT_TRUE(Lines(error_device).empty());
}

TEST_F(OwnerTest, UrlOptionGetReadsTheSavedSectionThroughAFreshUrl) {
    // The repeated key shows that the later line wins, and "Teammate" begins with "Team" to show
    // that a key must be followed by its separator.
    saved_section = {u"Team=>Red", u"Teammate=>Mx", u"Team=>Blue", u"Solo"};
    struct Row {
        Text16 key, want;
    };
    // "Teamm" begins "Teammate" but no separator follows it, "Solo" has no separator at all, and
    // the empty key leaves just "=>", which begins none of the lines. All three fall back to the
    // empty default.
    const Row rows[] = {{u"Team", u"Blue"}, {u"TEAM", u"Blue"}, {u"teammate", u"Mx"}, {u"Teamm", u""},
                        {u"Solo", u""},     {u"", u""}};
    for (const Row& r : rows) {
        url_calls.clear();
        const size_t live = heap_blocks.size();
        // The object is an address the test never allocated, so the native must do its work
        // without reading its object.
        EXPECT_EQ(StringResult(RunNative(kOptionGet, 0xDEAD0000, {Str(r.key)})), r.want) << Narrow(r.key);
        EXPECT_EQ(heap_blocks.size(), live);
        ASSERT_EQ(url_calls.size(), 4u);
        // The URL is a local of the native, so its address is known only from the first call. The
        // checks below require the same address in all four calls, with the destroy last.
        const uint32_t url = url_calls[0][1];
        EXPECT_EQ(url_calls[0], (Args{kUrlConstruct, url, 0}));
        EXPECT_EQ(url_calls[1], (Args{kUrlReadSection, url, 0x24a47c, 0x232698}));
        EXPECT_EQ(url_calls[2], (Args{kUrlGetOption, url, 0x2298a8}));
        EXPECT_EQ(url_calls[3], (Args{kUrlDestroy, url}));
    }
}

TEST_F(OwnerTest, ReloadNeedsAnObject296AHoldingAnObject) {
    const uint32_t plain = ObjectOf(foreign_class), empty = ObjectOf(foreign_class), holder = ObjectOf(foreign_class),
                   held = ObjectOf(0xC1A55000);
    WriteWords(holder + 88, {held});
    std::vector<uint32_t> casts, resets;
    // The cast is made to refuse one object. Together with the null, the one holding nothing at
    // +88 and the full one, this covers each way the reload can stop or go through.
    Fake(kCast296, Cdecl(1, [&](GuestContext*, const Args& a) {
        casts.push_back(a[0]);
        return a[0] == plain ? 0u : a[0];
    }));
    Fake(kResetConfig, Cdecl(1, [&](GuestContext*, const Args& a) {
        resets.push_back(a[0]);
        return 0u;
    }));
    for (uint32_t command : {0u, plain, empty, holder}) {
        WriteWords(actor + 2480, {command});
        RunNative(kReload, actor, {});
    }
    EXPECT_EQ(casts, (Args{0, plain, empty, holder}));
    // The reset receives the class of the held object, read from its +36, not the object or the
    // command. The other three commands must leave no call.
    EXPECT_EQ(resets, (Args{0xC1A55000}));
}

TEST_F(OwnerTest, CommandNativesRunTheTextAndCaptureWhatItLogs) {
    const uint32_t command = AllocData(64), face_vtable = AllocData(16);
    // The command interface is a part of the object at +44 with its own table, so the call must
    // arrive with that inner address in ecx.
    WriteWords(command + 44, {face_vtable});
    std::vector<Text16> run;
    std::vector<Text16> output;
    WriteWords(face_vtable, {FakeAt(Stdcall(2, [&](GuestContext* c, const Args& a) {
                   EXPECT_EQ(c->ecx, command + 44);
                   run.push_back(ReadWideText(a[0]));
                   // The second argument is the capture device: its table pointer and then an
                   // empty counted string in the next three words. Each run must start with that
                   // string empty, or text from the last command would come back.
                   EXPECT_EQ(ReadGuestU32(a[1]), 0x229c94u);
                   EXPECT_EQ(ReadWords(a[1] + 4, 3), (Args{0, 0, 0}));
                   PassHostGuardsAt(c, kAtCommand);
                   for (const Text16& line : output) guest::CallThiscall(c, 0xFE00FFF4, 0x12070u, a[1], Text(line), 0u);
                   return 1u;
               }))});
    // The level text is built before the heap count is taken, so it belongs to the baseline and is
    // not seen as a block left behind.
    NewString(u"LevelText", level + 88);
    const size_t live = heap_blocks.size();
    // No command object: the empty text, nothing run.
    EXPECT_EQ(StringResult(RunNative(kCapture, actor, {Str(u"stat fps")})), u"");
    RunNative(kFormatted, actor, {});
    EXPECT_TRUE(run.empty());
    WriteWords(actor + 2480, {command});
    output = {u"one ", u"two"};
    // The two logged pieces are joined just as they come. The space between the words is part of
    // the first piece and no line break is added.
    EXPECT_EQ(StringResult(RunNative(kCapture, actor, {Str(u"stat fps")})), u"one two");
    output = {};
    EXPECT_EQ(StringResult(RunNative(kCapture, actor, {Str(u"quiet")})), u"");
    // This native drops what the command logs, so the captured string must be freed inside it. The
    // heap count at the end would show it otherwise.
    output = {u"discarded"};
    RunNative(kFormatted, actor, {});
    // The last command is "open %s@%s" filled with the string at level + 88 and the text behind
    // the global pointer. The two calls made while there was no command object left no entry.
    EXPECT_EQ(run, (std::vector<Text16>{u"stat fps", u"quiet", u"open LevelText@Tail7"}));
    EXPECT_EQ(heap_blocks.size(), live);
}

}  // namespace TW_TEST_FILE_ID
