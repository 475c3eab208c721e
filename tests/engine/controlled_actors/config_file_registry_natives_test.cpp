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
#include <tuple>

#include "config_tables.h"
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
                   kAssignText = 0x15770, kConstructText = 0x114a0, kDestroyString = 0x12000,
                   kCacheConstruct = 0xceb60;
constexpr uint32_t kNativeTable = 0x2f5b80, kOutParam = 0x2c2ee8, kPathObjectGlobal = 0x2c2f10,
                   kConfigGlobal = 0x2c2f00, kNameArray = 0x381030;
constexpr uint32_t kClass220 = 0x448b34, kClass204 = 0x448fc0, kMetaclass = 0x2f5a6c;
constexpr uint32_t kNameFormat = 0x229994, kLocationFormat = 0x22f488, kHostGuard = 0x10fe8;
// Where a guard test lets an exception pass.
constexpr uint32_t kAtParam = 1, kAtCommand = 2, kAtProperties = 3, kAtCast296 = 4, kAtAllocate = 5;

Text16 Widen(const std::string& s) { return Text16(s.begin(), s.end()); }
std::string Narrow(const Text16& s) { return std::string(s.begin(), s.end()); }
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
bool SameNoCase(const Text16& a, const Text16& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}
bool BeginsNoCase(const Text16& text, const Text16& start) {
    return text.size() >= start.size() && SameNoCase(text.substr(0, start.size()), start);
}

struct NativesTest : ConfigTablesFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteStringTables();
        // The game image's texts, one distinctive text per address.
        const std::pair<uint32_t, Text16> texts[] = {
            {0x2298a8, u""},
            {0x23485c, u"&"},                  // the key separator (the owner tests set their own)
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
            {0x24fc90, u"Imps"},
            {0x24f654, u"saving props"},
            {0x24a9d0, u"cannot write %s"},
            // The configuration object's.
            {0x22aa70, u"buckets"},
            {0x24f28c, u"[%s]\n"},
            {0x24f27c, u"%s&%s\n"},
            {0x233f28, u"\n"},
            {0x24f764, u".tcf"},
            {0x231790, u"Second.tcf"},
            {0x24f74c, u"Dflt.tcf"},
        };
        for (const auto& t : texts) WriteWideText(t.first, t.second);
        WriteWords(0x297edc, {Text(u"Tail7")});
        for (uint32_t name : {0x24ef6cu, 0x24efa4u, 0x24f074u, 0x24f0b8u, 0x24f29cu, 0x24f490u, 0x24f428u, 0x24f458u,
                              0x24f4d0u, 0x24f3bcu, 0x24f618u, 0x24f6b8u, 0x24fc5cu, 0x24fcb8u})
            WriteWideText(name, u"routine " + Widen(std::to_string(name)));
        log_device = InstallOutputDevice(0x296190);
        error_device = InstallOutputDevice(0x296194);
        file_error_device = InstallOutputDevice(0x296198);
        // The capture device's log operation is the string box's append.
        WriteWords(0x229c94, {0x12070});
        Fake(kFullName, Stdcall(1, [this](GuestContext* c, const Args&) { return FullName(c->ecx); }));
        InstallClasses();
        InstallUrl();
        InstallRegistry();
        InstallFileManager();
        InstallPathObject();
    }

    // ---- guest values ----
    uint32_t Text(const Text16& s) {
        const uint32_t a = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(a, s);
        return a;
    }
    Text16 StringAt(uint32_t s) { return ReadGuestU32(s + 4) == 0 ? u"" : ReadWideText(ReadGuestU32(s)); }
    // A counted string on the guest heap, as the game's constructor makes it.
    uint32_t NewString(const Text16& s, uint32_t at = 0) {
        if (at == 0) at = AllocData(12);
        CallThiscall(kConstructText, at, {Text(s)});
        return at;
    }
    void FreeString(uint32_t s) { CallThiscall(kDestroyString, s); }
    // A DynArray of counted strings in fixture data (not to be freed by the unit).
    void WriteStringArray(uint32_t array, const std::vector<Text16>& items) {
        const uint32_t data = AllocData(12 * static_cast<uint32_t>(items.size()) + 12);
        for (size_t i = 0; i < items.size(); ++i) {
            const uint32_t s = data + 12 * static_cast<uint32_t>(i);
            const uint32_t chars = static_cast<uint32_t>(items[i].size()) + 1;
            WriteWords(s, {Text(items[i]), chars, chars});
        }
        WriteWords(array, {data, static_cast<uint32_t>(items.size()), static_cast<uint32_t>(items.size())});
    }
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
    // A parameter: a word, a counted string built in the native's local, a string whose
    // count is not 0 but whose first character is, or nothing (an omitted optional
    // parameter); `variable` is the address the expression names.
    struct Param {
        enum Kind { kWord, kString, kBlank, kOmitted } kind = kWord;
        uint32_t word = 0;
        Text16 text;
        uint32_t variable = 0;
    };
    static Param Word(uint32_t w) { return {Param::kWord, w, {}, 0}; }
    static Param Str(const Text16& t, uint32_t variable = 0) { return {Param::kString, 0, t, variable}; }
    static Param Blank() { return {Param::kBlank, 0, {}, 0}; }
    static Param Omitted() { return {Param::kOmitted, 0, {}, 0}; }
    // Runs the native on `object` with a string result room; returns the result address.
    uint32_t RunNative(uint32_t entry, uint32_t object, std::vector<Param> params) {
        frame = AllocData(32);
        const uint32_t code = AllocData(16), node = AllocData(80), result = AllocData(12);
        WriteWords(result, {0, 0, 0});  // the result starts as an empty value, as the interpreter's does
        WriteWords(node + 72, {code - 0x40});
        WriteWords(frame + 4, {node, 0x5C0B0000, code});
        native_params = params;
        for (uint32_t i = 0; i < params.size(); ++i) {
            WriteBytes(code + i, &i, 1);
            if (param_handlers.size() <= i)
                param_handlers.push_back(FakeAt(Stdcall(2, [this, i](GuestContext* c, const Args& a) {
                    EXPECT_EQ(c->ecx, 0x5C0B0000u);
                    EXPECT_EQ(a[0], frame);
                    PassHostGuardsAt(c, kAtParam);
                    const Param& p = native_params[i];
                    if (p.kind == Param::kWord) WriteGuestU32(a[1], p.word);
                    if (p.kind == Param::kString) {
                        const Text16 t = p.text;
                        guest::CallThiscall(c, 0xFE00FFF4, kConstructText, a[1], Text(t));
                        if (p.variable) guest::CallThiscall(c, 0xFE00FFF4, kAssignText, p.variable, Text(t));
                    }
                    if (p.kind == Param::kBlank) {
                        guest::CallThiscall(c, 0xFE00FFF4, kConstructText, a[1], Text(u"xy"));
                        WriteGuestU16(ReadGuestU32(a[1]), 0);
                    }
                    if (p.variable) WriteGuestU32(kOutParam, p.variable);
                    return 0u;
                })));
            WriteWords(kNativeTable + 4 * i, {param_handlers[i]});
        }
        WriteWords(kOutParam, {0x0BAD0BAD});
        CallThiscall(entry, object, {frame, result});
        EXPECT_EQ(ReadGuestU32(frame + 12), code + params.size() + 1);
        return result;
    }
    // A native whose result is a string: its text, the string freed.
    Text16 StringResult(uint32_t result) {
        const Text16 t = StringAt(result);
        FreeString(result);
        return t;
    }

    // A guarded native's frame built by hand for one of its secondary entries: the locals
    // (at NativeLocals(bytes)), the host guard with the native's name and its script
    // location, the saved ebx, esi and edi, the return marker, the frame and the result.
    // Fill the locals after every other guest call (they lie on the fixture's stack).
    uint32_t NativeLocals(uint32_t bytes) { return kStackTop - 12 - 12 - 20 - bytes; }
    void EnterNative(uint32_t entry, uint32_t name, uint32_t bytes, uint32_t result,
                     const std::function<void(uint32_t locals)>& fill, uint32_t ebx = 0x0E0E0E01,
                     uint32_t edi = 0x0E0E0E02) {
        frame = AllocData(32);
        WriteWords(frame + 4, {AllocData(80), 0x5C0B0000, AllocData(16)});
        PrepareCall({frame, result});
        const uint32_t chain = ReadGuestU32(kpcr);
        ctx.esp -= 12;
        WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
        ctx.esp -= 20;
        WriteWords(ctx.esp, {chain, kHostGuard, name, kLocationFormat, frame});
        WriteGuestU32(kpcr, ctx.esp);
        ctx.esp -= bytes;
        ASSERT_EQ(ctx.esp, NativeLocals(bytes));
        for (uint32_t w = 0; w < bytes; w += 4) WriteGuestU32(ctx.esp + w, 0);
        fill(ctx.esp);
        ctx.eax = 0x0E0E0E00;
        ctx.ecx = 0x0E0E0E03;
        ctx.edx = 0x0E0E0E04;
        ctx.ebx = ebx;
        ctx.esi = 0x0E0E0E05;
        ctx.edi = edi;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ReadGuestU32(kpcr), chain);
    }
    // Copies a 12-byte string record (or any record) into the locals.
    void Place(uint32_t to, uint32_t from, uint32_t bytes = 12) {
        for (uint32_t w = 0; w < bytes; w += 4) WriteGuestU32(to + w, ReadGuestU32(from + w));
    }
    std::vector<Param> native_params;
    std::vector<uint32_t> param_handlers;
    uint32_t frame = 0;

    // The object full names the fake gives, one text per object.
    std::map<uint32_t, uint32_t> full_names;
    uint32_t FullName(uint32_t object) {
        auto it = full_names.find(object);
        if (it == full_names.end()) it = full_names.emplace(object, Text(u"full:" + Widen(std::to_string(object)))).first;
        return it->second;
    }

    // ---- classes ----
    uint32_t class220 = 0, foreign_class = 0, derived220 = 0, class204 = 0, metaclass = 0;
    std::vector<uint32_t> class_calls;
    void InstallClasses() {
        class220 = AllocData(1280);
        derived220 = AllocData(1280);
        foreign_class = AllocData(1280);
        // The super links: the derived class under 220, the others at the root.
        WriteWords(class220 + 40, {0});
        WriteWords(foreign_class + 40, {0});
        WriteWords(derived220 + 40, {class220});
        WriteWords(class220 + 32, {7});
        const uint32_t names = AllocData(64), entry = AllocData(64);
        WriteWords(names + 28, {entry});
        WriteWideText(entry + 12, u"GameEngine");
        WriteWords(kNameArray, {names});
        WriteWords(kClass220, {class220});
        class204 = AllocData(1280);
        metaclass = AllocData(1280);
        WriteWords(class204 + 40, {0});
        WriteWords(metaclass + 40, {0});
        WriteWords(kClass204, {class204});
        WriteWords(kMetaclass, {metaclass});
        Fake(kRegister220, Cdecl(1, [this](GuestContext*, const Args& a) {
            class_calls.push_back(a[0]);
            return class220;
        }));
        Fake(kLink220, [this](GuestContext* c) {
            class_calls.push_back(ReadGuestU32(kClass220));
            c->esp += 4;
        });
    }
    uint32_t ObjectOf(uint32_t klass) {
        const uint32_t o = AllocData(256);
        WriteWords(o + 36, {klass});
        // The map string (+140) and the URL's options (+112 + 40) start empty.
        WriteWords(o + 140, {0, 0, 0, 0, 0, 0});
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
        Fake(kUrlConstruct, Stdcall(1, [this](GuestContext* c, const Args& a) {
            url_calls.push_back({kUrlConstruct, c->ecx, a[0]});
            for (uint32_t w = 0; w < 68; w += 4) WriteGuestU32(c->ecx + w, 0);
            WriteGuestU32(c->ecx + 64, 1);
            return c->ecx;
        }));
        Fake(kUrlReadSection, Stdcall(2, [this](GuestContext* c, const Args& a) {
            url_calls.push_back({kUrlReadSection, c->ecx, a[0], a[1]});
            const uint32_t url = c->ecx;
            for (const Text16& line : saved_section) guest::CallThiscall(c, 0xFE00FFF4, kUrlSetOption, url, Text(line));
            return 0u;
        }));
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
        Fake(kUrlDestroy, Stdcall(0, [this](GuestContext* c, const Args&) {
            url_calls.push_back({kUrlDestroy, c->ecx});
            return 0u;
        }));
        // The configuration object: slot 12 records the write.
        const uint32_t config = AllocData(16), vtable = AllocData(64);
        WriteWords(config, {vtable});
        WriteWords(kConfigGlobal, {config});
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
    std::map<uint32_t, std::vector<Record>> registry;  // class record -> records
    std::map<Text16, uint32_t> class_names;            // class name -> class record
    std::vector<Args> catalogue_calls, find_calls;
    void InstallRegistry() {
        Fake(kFindChecked, Cdecl(4, [this](GuestContext* c, const Args& a) {
            find_calls.push_back(a);
            auto it = class_names.find(ReadWideText(a[2]));
            if (it != class_names.end()) return it->second;
            PassHostGuards(c);
            throw GuestThrowReachedHost{0x0E0E0E0E, 0, 0};
        }));
        Fake(kCatalogue, Cdecl(4, [this](GuestContext* c, const Args& a) {
            catalogue_calls.push_back(a);
            const uint32_t list = a[0];
            EXPECT_EQ(ReadWords(list, 3), (Args{0, 0, 0}));
            const std::vector<Record>& records = registry[a[2] != 0 ? a[2] : a[1]];
            const uint32_t n = static_cast<uint32_t>(records.size());
            if (n == 0) return 0u;
            // Room for one record more than the list holds: a ghost past its end.
            const uint32_t allocator = ReadGuestU32(0x2961a0);
            guest::CallThiscall(c, 0xFE00FFF4, ReadGuestU32(ReadGuestU32(allocator)), allocator, 60 * (n + 1),
                                0x22aa70u);
            const uint32_t data = c->eax;
            WriteWords(list, {data, n, n + 1});
            for (uint32_t i = 0; i < n; ++i) {
                const Text16 fields[5] = {records[i].name, u"Class", u"Meta", records[i].description, u"Fifth"};
                for (uint32_t f = 0; f < 5; ++f)
                    guest::CallThiscall(c, 0xFE00FFF4, kConstructText, data + 60 * i + 12 * f, Text(fields[f]));
            }
            for (uint32_t f = 0; f < 5; ++f) WriteWords(data + 60 * n + 12 * f, {Text(u"Ghost"), 6, 6});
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
                          WriteGuestU32(ReadGuestU32(writer), FakeAt(Stdcall(1, [this](GuestContext* c, const Args& d) {
                                            writer_destroys.push_back({c->ecx, d[0]});
                                            return 0u;
                                        })));
                          return writer;
                      })));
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
        WriteGuestU32(vtable + 4 * 18, FakeAt(Stdcall(2, [this](GuestContext*, const Args& a) {
                          return Text(Text16(1, static_cast<char16_t>(u'0' + a[1])) + u"|" + ReadWideText(a[0]));
                      })));
        Fake(kLoadFile, Cdecl(4, [this](GuestContext* c, const Args& a) {
            auto it = files.find(ReadWideText(a[1]));
            if (it == files.end()) return 0u;
            ++loads;
            if (!it->second.empty()) guest::CallThiscall(c, 0xFE00FFF4, kAssignText, a[0], Text(it->second));
            return 1u;
        }));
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
    void SetFolder(const Text16& folder, const Text16& suffix) {
        for (auto [offset, text] : {std::pair<uint32_t, Text16>{60, folder}, {72, suffix}}) {
            const uint32_t chars = text.empty() ? 0 : static_cast<uint32_t>(text.size()) + 1;
            WriteWords(path_object + offset, {text.empty() ? 0 : Text(text), chars, chars});
        }
    }
    void SetSearchPaths(const std::vector<Text16>& paths) { WriteStringArray(path_object + 84, paths); }

    uint32_t log_device = 0, error_device = 0, file_error_device = 0;
};

// ---- the level owner's URL, configuration and commands ----

struct OwnerTest : NativesTest {
    void SetUp() override {
        NativesTest::SetUp();
        actor = AllocData(3428);
        level = AllocData(128);
        owner = ObjectOf(derived220);
        // The option separator, two characters (the configuration cache reads only one).
        WriteWideText(0x23485c, u"=>");
        WriteWords(actor + 508, {level});
        WriteWords(level + 56, {owner});
    }
    uint32_t actor = 0, level = 0, owner = 0;
};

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
    EXPECT_TRUE(class_calls.empty());
}

// The report's call returns inside the cast, after its class getter's link call and
// before the next routine (cast_to_actor3992 at 0xc7820). Its return address stays on the
// stack below the cast's argument, its return marker, the saved esi and the four
// arguments of the report.
TEST_F(OwnerTest, CastReportReturnsInsideTheCast) {
    EXPECT_EQ(CallCdecl(kCast, {0}), 0u);
    ASSERT_EQ(Lines(error_device).size(), 1u);
    const uint32_t report_return = ReadGuestU32(kStackTop - 4 * (1 + 1 + 1 + 4 + 1));
    EXPECT_GT(report_return, 0xc77fbu);
    EXPECT_LT(report_return, 0xc7820u);
}

TEST_F(OwnerTest, CastRegistersAndLinksTheClassOnFirstUse) {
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
    EXPECT_EQ(config_write_texts, (std::vector<std::vector<Text16>>{{u"name", u">Villain"}, {u"name", u"second"}}));
    EXPECT_TRUE(Lines(error_device).empty());
    EXPECT_EQ(heap_blocks.size(), live);
}

TEST_F(OwnerTest, OwnerNativesWithoutLevelOrOwnerOrWithAForeignOwner) {
    const uint32_t foreign = ObjectOf(foreign_class);
    WriteWords(foreign + 140, {0, 0, 0});
    struct Row {
        const char* what;
        uint32_t level, owner;
        size_t reports, sets;
    };
    const Row rows[] = {{"no level", 0, 0, 0, 0}, {"no owner", level, 0, 1, 0}, {"foreign owner", level, foreign, 1, 1}};
    for (const Row& r : rows) {
        WriteWords(actor + 508, {r.level});
        WriteWords(level + 56, {r.owner});
        device_lines.clear();
        option_sets.clear();
        config_writes.clear();
        const size_t live = heap_blocks.size();
        RunNative(kOptionSet, actor, {Str(u"Key"), Str(u"Val"), Word(1)});
        EXPECT_EQ(Lines(error_device).size(), r.reports) << r.what;
        ASSERT_EQ(option_sets.size(), r.sets) << r.what;
        if (r.sets) EXPECT_EQ(option_sets[0].first, foreign + 112) << r.what;
        EXPECT_EQ(config_writes.size(), r.sets) << r.what;
        EXPECT_EQ(StringResult(RunNative(kMapGet, actor, {})), u"") << r.what;
        EXPECT_EQ(heap_blocks.size(), live) << r.what;
    }
}

TEST_F(OwnerTest, MapGetCopiesTheOwnersMapString) {
    NewString(u"Lvl-Tarn07", owner + 140);
    EXPECT_EQ(StringResult(RunNative(kMapGet, actor, {})), u"Lvl-Tarn07");
    EXPECT_TRUE(Lines(error_device).empty());
}

TEST_F(OwnerTest, UrlOptionGetReadsTheSavedSectionThroughAFreshUrl) {
    saved_section = {u"Team=>Red", u"Teammate=>Mx", u"Team=>Blue", u"Solo"};
    struct Row {
        Text16 key, want;
    };
    const Row rows[] = {{u"Team", u"Blue"}, {u"TEAM", u"Blue"}, {u"teammate", u"Mx"}, {u"Teamm", u""},
                        {u"Solo", u""},     {u"", u""}};
    for (const Row& r : rows) {
        url_calls.clear();
        const size_t live = heap_blocks.size();
        EXPECT_EQ(StringResult(RunNative(kOptionGet, 0xDEAD0000, {Str(r.key)})), r.want) << Narrow(r.key);
        EXPECT_EQ(heap_blocks.size(), live);
        ASSERT_EQ(url_calls.size(), 4u);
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
    WriteWords(empty + 88, {0});  // holds no object
    WriteWords(holder + 88, {held});
    std::vector<uint32_t> casts, resets;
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
    EXPECT_EQ(resets, (Args{0xC1A55000}));
}

TEST_F(OwnerTest, CommandNativesRunTheTextAndCaptureWhatItLogs) {
    const uint32_t command = AllocData(64), face_vtable = AllocData(16);
    WriteWords(command + 44, {face_vtable});
    std::vector<Text16> run;
    std::vector<Text16> output;
    WriteWords(face_vtable, {FakeAt(Stdcall(2, [&](GuestContext* c, const Args& a) {
                   EXPECT_EQ(c->ecx, command + 44);
                   run.push_back(ReadWideText(a[0]));
                   EXPECT_EQ(ReadGuestU32(a[1]), 0x229c94u);
                   EXPECT_EQ(ReadWords(a[1] + 4, 3), (Args{0, 0, 0}));
                   PassHostGuardsAt(c, kAtCommand);
                   for (const Text16& line : output) guest::CallThiscall(c, 0xFE00FFF4, 0x12070u, a[1], Text(line), 0u);
                   return 1u;
               }))});
    NewString(u"LevelText", level + 88);
    const size_t live = heap_blocks.size();
    // No command object: the empty text, nothing run.
    WriteWords(actor + 2480, {0});
    EXPECT_EQ(StringResult(RunNative(kCapture, actor, {Str(u"stat fps")})), u"");
    RunNative(kFormatted, actor, {});
    EXPECT_TRUE(run.empty());
    WriteWords(actor + 2480, {command});
    output = {u"one ", u"two"};
    EXPECT_EQ(StringResult(RunNative(kCapture, actor, {Str(u"stat fps")})), u"one two");
    output = {};
    EXPECT_EQ(StringResult(RunNative(kCapture, actor, {Str(u"quiet")})), u"");
    output = {u"discarded"};
    RunNative(kFormatted, actor, {});
    EXPECT_EQ(run, (std::vector<Text16>{u"stat fps", u"quiet", u"open LevelText@Tail7"}));
    EXPECT_EQ(heap_blocks.size(), live);
}

// ---- registry records ----

struct RegistryTest : NativesTest {
    void SetUp() override {
        NativesTest::SetUp();
        weapons = AllocData(1280);
        class_names[u"WeaponClass"] = weapons;
        registry[weapons] = {{u"Axe", u"An axe"}, {u"Bow", u"A bow"}, {u"Club", u"A club"}};
    }
    // The name and description natives' texts for (class, index), through two variables.
    std::pair<Text16, Text16> Describe(const Text16& klass, uint32_t index) {
        const uint32_t name = NewString(u"stale name"), text = NewString(u"stale text");
        RunNative(kDescGet, 0xDEAD0000, {Str(klass), Word(index), Str(u"", name), Str(u"", text)});
        const std::pair<Text16, Text16> out{StringAt(name), StringAt(text)};
        FreeString(name);
        FreeString(text);
        return out;
    }
    uint32_t weapons = 0;
};

TEST_F(RegistryTest, NameAndDescriptionOfTheRecordAtAnIndex) {
    struct Row {
        uint32_t index;
        Text16 name, text;
    };
    const Row rows[] = {{0xFFFFFFFF, u"", u""}, {0, u"Axe", u"An axe"}, {2, u"Club", u"A club"},
                        {3, u"", u""}, {0x80000000, u"", u""}, {0x7FFFFFFF, u"", u""}};
    const size_t live = heap_blocks.size();
    for (const Row& r : rows) {
        find_calls.clear();
        catalogue_calls.clear();
        EXPECT_EQ(StringResult(RunNative(kNameGet, 0xDEAD0000, {Str(u"WeaponClass"), Word(r.index)})), r.name)
            << r.index;
        EXPECT_EQ(Describe(u"WeaponClass", r.index), std::make_pair(r.name, r.text)) << r.index;
        // Both look the class up among the metaclass's objects, any outer, and list the
        // records of the metaclass under it.
        ASSERT_EQ(find_calls.size(), 2u);
        for (const Args& f : find_calls) {
            EXPECT_EQ(f[0], metaclass);
            EXPECT_EQ(f[1], 0xFFFFFFFFu);
            EXPECT_EQ(f[3], 0u);
        }
        ASSERT_EQ(catalogue_calls.size(), 2u);
        for (const Args& c : catalogue_calls) EXPECT_EQ(Args(c.begin() + 1, c.end()), (Args{metaclass, weapons, 0}));
    }
    // Into the native's own locals (no variable named): they are released again.
    RunNative(kDescGet, 0, {Str(u"WeaponClass"), Word(1), Str(u"n"), Str(u"d")});
    EXPECT_EQ(heap_blocks.size(), live);
    // One variable for both: the description, assigned last, stays.
    const uint32_t both = NewString(u"stale");
    RunNative(kDescGet, 0, {Str(u"WeaponClass"), Word(1), Str(u"", both), Str(u"", both)});
    EXPECT_EQ(StringAt(both), u"A bow");
}

TEST_F(RegistryTest, AnUnknownClassRaisesTheNotFoundErrorThroughTheGuard) {
    for (uint32_t entry : {kNameGet, kDescGet}) {
        history.clear();
        const uint32_t name = entry == kNameGet ? 0x24f428 : 0x24f458;
        std::vector<Param> params{Str(u"NoSuchClass"), Word(0)};
        if (entry == kDescGet) params.insert(params.end(), {Str(u""), Str(u"")});
        EXPECT_THROW(RunNative(entry, 0xDEAD0000, params), GuestThrowReachedHost);
        ExpectLines(history, {{kNameFormat, name}, {kLocationFormat, FullName(0x5C0B0000), FullName(ReadGuestU32(frame + 4))}});
        WriteGuestU32(kpcr, 0xFFFFFFFF);
    }
}

TEST_F(RegistryTest, OutOfRangeEntryEmptiesBothTargetsAndReleasesTheLocals) {
    const uint32_t name = NewString(u"stale name"), text = NewString(u"stale text"), klass = NewString(u"WeaponClass"),
                   list = AllocData(12);
    const size_t live = heap_blocks.size() - 3;
    WriteWords(list, {0, 0, 0});  // an empty list, as the native builds it
    CallCdecl(kCatalogue, {list, metaclass, weapons, 0});
    EnterNative(kDescOutOfRange, 0x24f458, 52, 0, [&](uint32_t locals) {
        Place(locals, klass);
        WriteGuestU32(locals + 12, 1);
        Place(locals + 40, list);
    }, name, text);
    EXPECT_EQ(StringAt(name), u"");
    EXPECT_EQ(StringAt(text), u"");
    FreeString(name);
    FreeString(text);
    EXPECT_EQ(heap_blocks.size(), live);
}

// The cycle as its description gives it.
struct CycleCase {
    std::vector<Text16> names;
    Text16 prefix, current;
    int32_t step;
};
int ModelCycle(const CycleCase& c) {
    int pos = -1, first = -1, last = -1;
    bool found = false, stopped = false;
    for (int i = 0; i < static_cast<int>(c.names.size()); ++i) {
        if (!BeginsNoCase(c.names[i], c.prefix)) continue;
        if (found) {
            pos = i;
            stopped = true;
            break;
        }
        if (first == -1) first = i;
        if (SameNoCase(c.names[i], c.current)) {
            if (c.step == -1) {
                pos = last;
                stopped = true;
                break;
            }
            if (c.step == 0) {
                pos = i;
                stopped = true;
                break;
            }
            found = true;
        }
        last = i;
    }
    if (!stopped && found) pos = first;
    if (pos == -1) pos = last;
    return pos;
}

struct PrefixCycleTest : RegistryTest {
    // The name and description the native gives (both through one variable each).
    std::pair<Text16, Text16> Cycle(const CycleCase& c) {
        std::vector<Record> records;
        for (const Text16& n : c.names) records.push_back({n, u"about " + n});
        registry[class204] = records;
        const uint32_t name = NewString(u"stale"), text = NewString(u"stale");
        catalogue_calls.clear();
        RunNative(kPrefixCycle, 0xDEAD0000,
                  {Str(c.prefix), Str(c.current), Word(static_cast<uint32_t>(c.step)), Str(u"", name), Str(u"", text)});
        EXPECT_EQ(catalogue_calls.size(), 1u);
        if (!catalogue_calls.empty()) EXPECT_EQ(Args(catalogue_calls[0].begin() + 1, catalogue_calls[0].end()), (Args{class204, 0, 0}));
        const std::pair<Text16, Text16> out{StringAt(name), StringAt(text)};
        FreeString(name);
        FreeString(text);
        return out;
    }
    std::pair<Text16, Text16> Expected(const CycleCase& c) {
        const int pos = ModelCycle(c);
        if (pos < 0) return {u"", u""};
        return {c.names[pos], u"about " + c.names[pos]};
    }
};

TEST_F(PrefixCycleTest, StepsThroughTheMatchesWithoutWrappingBackwards) {
    const std::vector<Text16> names{u"BotAlpha", u"xOther", u"botBeta", u"BotGamma", u"Other2"};
    struct Row {
        Text16 prefix, current;
        int32_t step;
        Text16 want;
    };
    const Row rows[] = {
        {u"Bot", u"BotAlpha", -1, u""},          // no step back from the first
        {u"Bot", u"botalpha", 1, u"botBeta"},    // letter case ignored
        {u"Bot", u"BotGamma", 1, u"BotAlpha"},   // past the last: the first
        {u"Bot", u"Missing", 1, u"BotGamma"},    // not among them: the last
        {u"Bot", u"Missing", -1, u"BotGamma"},
        {u"BOT", u"BOTBETA", 0, u"botBeta"},
        {u"Bot", u"botBeta", -1, u"BotAlpha"},
        {u"Bot", u"botBeta", 7, u"BotGamma"},
        {u"", u"xOther", 1, u"botBeta"},         // an empty prefix takes every record
        {u"", u"Other2", 1, u"BotAlpha"},
        {u"Zed", u"BotAlpha", 1, u""},           // nothing matches
    };
    const size_t live = heap_blocks.size();
    for (const Row& r : rows) {
        const CycleCase c{names, r.prefix, r.current, r.step};
        EXPECT_EQ(Cycle(c).first, r.want) << Narrow(r.prefix) << " " << Narrow(r.current) << " " << r.step;
        EXPECT_EQ(Expected(c).first, r.want);
    }
    EXPECT_EQ(heap_blocks.size(), live);
    // The description belongs to the same record, and is assigned after the name.
    EXPECT_EQ(Cycle({names, u"Bot", u"BotAlpha", 1}), std::make_pair(Text16(u"botBeta"), Text16(u"about botBeta")));
    registry[class204] = {{u"Solo", u"the only one"}};
    const uint32_t both = NewString(u"stale");
    RunNative(kPrefixCycle, 0, {Str(u"s"), Str(u"solo"), Word(1), Str(u"", both), Str(u"", both)});
    EXPECT_EQ(StringAt(both), u"the only one");
}

TEST_F(PrefixCycleTest, AgreesWithTheDescriptionOnRandomLists) {
    std::mt19937 rng(18912);
    const Text16 stems[] = {u"Bot", u"bot", u"BOX", u"Bo", u"Cat", u"bOt"};
    const Text16 prefixes[] = {u"", u"B", u"bo", u"Bot", u"c", u"Z"};
    const int32_t steps[] = {-1, 0, 1, 2, -2, 5, INT32_MIN, INT32_MAX};
    for (int n = 0; n < 300; ++n) {
        CycleCase c;
        const int count = static_cast<int>(rng() % 7);
        for (int i = 0; i < count; ++i) {
            const Text16 stem = stems[rng() % 6];  // before its digit: the operands of + have no order
            c.names.push_back(stem + Widen(std::to_string(rng() % 3)));
        }
        c.prefix = prefixes[rng() % 6];
        if (!c.names.empty() && rng() % 4 != 0) {
            c.current = c.names[rng() % c.names.size()];
            for (char16_t& ch : c.current)
                if (rng() % 2) ch = ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - 32) : Lower(ch);
        } else {
            c.current = u"Absent";
        }
        c.step = steps[rng() % 8];
        ASSERT_EQ(Cycle(c), Expected(c)) << n;
    }
}

// ---- the file-name cycle ----

struct FileCycleTest : NativesTest {
    void SetUp() override {
        NativesTest::SetUp();
        SetKind(u"t3d");
        WriteWideText(0x2c4f18, u"");
        SetSearchPaths({u"..^Maps^*.t3d", u"..^Sounds^*.wav", u"..^More^*.t3d"});
    }
    void SetKind(const Text16& kind) {
        const uint32_t chars = static_cast<uint32_t>(kind.size()) + 1;
        WriteWords(0x44902c, {Text(kind), chars, chars});
    }
    Text16 Cycle(const Text16& prefix, const Text16& current, int32_t step) {
        const size_t live = heap_blocks.size();
        const Text16 out = StringResult(RunNative(kFileCycle, 0xDEAD0000, {Str(prefix), Str(current), Word(step)}));
        EXPECT_EQ(heap_blocks.size(), live);
        return out;
    }
};

TEST_F(FileCycleTest, ListsEachNameOnceInDiscoveryOrderAndSteps) {
    WriteWideText(0x2c4f18, u"Alt");
    listings[u"..^Maps^Bot*.t3d"] = {u"..^Maps^BotB.t3d", u"BotA.t3d"};
    listings[u"..^More^Bot*.t3d"] = {u"bota.T3D", u"BotC.t3d"};
    listings[u"Alt|..^Maps^Bot*.t3d"] = {u"..^MAPS^botb.t3d", u"x^^BotD.t3d"};
    EXPECT_EQ(Cycle(u"Bot", u"BotA.t3d", 1), u"BotC.t3d");
    // Paths without the pattern are passed over; the second pass searches under its prefix.
    EXPECT_EQ(searches, (std::vector<Text16>{u"..^Maps^Bot*.t3d", u"..^More^Bot*.t3d", u"Alt|..^Maps^Bot*.t3d",
                                             u"Alt|..^More^Bot*.t3d"}));
    // The list: BotB, BotA, BotC, BotD (stripped up to their separators).
    struct Row {
        Text16 current;
        int32_t step;
        Text16 want;
    };
    const Row rows[] = {
        {u"BotA.t3d", -1, u"BotB.t3d"}, {u"BotA.t3d", 0, u"BotA.t3d"},  {u"BotA.t3d", 2, u"BotD.t3d"},
        {u"BotA.t3d", 3, u"BotB.t3d"},  {u"BotA.t3d", 40, u"BotB.t3d"}, {u"BotA.t3d", -2, u"BotD.t3d"},
        {u"BotD.t3d", 1, u"BotB.t3d"},  {u"BotB.t3d", -1, u"BotD.t3d"}, {u"BotB.t3d", -9, u"BotD.t3d"},
        {u"bota.t3d", 1, u"BotB.t3d"},  // letter case counts: not listed, so the first
        {u"BotA.t3d", INT32_MAX, u"BotD.t3d"},  // the sum wraps below 0: the last
    };
    for (const Row& r : rows) EXPECT_EQ(Cycle(u"Bot", r.current, r.step), r.want) << Narrow(r.current) << r.step;
}

TEST_F(FileCycleTest, OneNameForEveryStepAndNoneGivesTheEmptyText) {
    listings[u"..^Maps^*.t3d"] = {u"..^Maps^Only.t3d"};
    for (int32_t step : {-3, -1, 0, 1, 5}) EXPECT_EQ(Cycle(u"", u"Only.t3d", step), u"Only.t3d");
    EXPECT_EQ(Cycle(u"", u"Else", 1), u"Only.t3d");
    EXPECT_EQ(Cycle(u"Q", u"", 1), u"");
}

TEST_F(FileCycleTest, SeparatorsOfSeveralCharactersAndNone) {
    listings[u"..^Maps^*.t3d"] = {u"a^!b^!c.t3d", u"plain.t3d"};
    SetSearchPaths({u"..^Maps^*.t3d"});
    WriteWideText(0x2316e4, u"^!");
    // Only the first character of each occurrence and what comes before it go.
    EXPECT_EQ(Cycle(u"", u"plain.t3d", 1), u"!c.t3d");
    WriteWideText(0x2316e4, u"");
    EXPECT_EQ(Cycle(u"", u"plain.t3d", -1), u"a^!b^!c.t3d");
}

TEST_F(FileCycleTest, StrippingStopsAtTheListsCountNotItsStorage) {
    // Storage past the count holds what the heap left there: here strings holding the
    // separator in fixture data, which a strip past the count would try to reallocate.
    const uint32_t junk = Text(u"^^stale");
    const uint32_t allocator_vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    const uint32_t reallocate = ReadGuestU32(allocator_vtable + 4);
    WriteGuestU32(allocator_vtable + 4, FakeAt([this, reallocate, junk](GuestContext* c) {
                      const uint32_t old = ReadGuestU32(c->esp + 4), size = ReadGuestU32(c->esp + 8);
                      const uint32_t kept = old != 0 ? std::min(heap_blocks[old], size) : 0;
                      LookupGuestFunction(reallocate)(c);
                      for (uint32_t at = (kept + 11) / 12 * 12; at + 12 <= size; at += 12)
                          WriteWords(c->eax + at, {junk, 8, 0});
                  }));
    listings[u"..^Maps^*.t3d"] = {u"..^Maps^First.t3d", u"x^Second.t3d"};
    EXPECT_EQ(Cycle(u"", u"First.t3d", 1), u"Second.t3d");
    EXPECT_EQ(ReadWideText(junk), u"^^stale");
}

TEST_F(FileCycleTest, TextsThatWouldNotFitTheirBuffersAreNotSearched) {
    // Search text = the path up to its pattern, the prefix and the pattern: 255 fit, 256 not.
    const Text16 fits(255 - 3 - 5, u'f'), too_long(256 - 3 - 5, u'g'), whole(300, u'h');
    SetSearchPaths({whole + u"*.t3d", too_long + u"*.t3d", fits + u"*.t3d", u"short^*.t3d"});
    Cycle(u"Bot", u"", 0);
    EXPECT_EQ(searches, (std::vector<Text16>{fits + u"Bot*.t3d", u"short^Bot*.t3d"}));
    // With the second prefix ("Al" and "|") the same path part no longer fits.
    searches.clear();
    WriteWideText(0x2c4f18, u"Al");
    Cycle(u"Bot", u"", 0);
    EXPECT_EQ(searches, (std::vector<Text16>{fits + u"Bot*.t3d", u"short^Bot*.t3d", u"Al|short^Bot*.t3d"}));
    // A pattern of 255 characters still fits; one more, or one the formatter has to cut,
    // and nothing is searched.
    WriteWideText(0x2c4f18, u"");
    for (uint32_t kind_length : {253u, 254u, 1100u}) {
        searches.clear();
        const Text16 kind(kind_length, u'k'), pattern = u"*." + kind;
        SetKind(kind);
        SetSearchPaths({pattern});
        listings[pattern] = {u"hit"};
        EXPECT_EQ(Cycle(u"", u"", 0), kind_length == 253 ? u"hit" : u"");
        EXPECT_EQ(searches.size(), kind_length == 253 ? 1u : 0u);
    }
}

// ---- the property text saved to a file ----

struct PropertySaveTest : NativesTest {
    void SetUp() override {
        NativesTest::SetUp();
        actor = AllocData(3428);
        group = AllocData(1100);
        WriteWords(actor + 1720, {group});
        WriteWords(actor + 532, {0});  // no chain until a case links one
        NewString(u"Squad7", group + 1080);
        Fake(kTimeGet, Cdecl(2, [this](GuestContext*, const Args& a) {
            time_calls.push_back(a);
            WriteGuestU32(a[0], 0x1DEA5E11);
            WriteGuestU32(a[1], 0x01D9C0DE);
            return 0u;
        }));
        Fake(kWriteProperties, Stdcall(1, [this](GuestContext* c, const Args& a) {
            PassHostGuardsAt(c, kAtProperties);
            written.push_back({c->ecx, a[0]});
            EXPECT_EQ(ReadGuestU32(a[0]), 0x229c94u);
            guest::CallThiscall(c, 0xFE00FFF4, 0x12070u, a[0], Text(u"props " + Widen(std::to_string(c->ecx)) + u";"),
                                0u);
            return 0u;
        }));
    }
    // The serialised map read back: the pair count as a compact index, then each key and
    // value as a compact count (negative: 16-bit characters) and the characters.
    struct Reader {
        const std::vector<uint8_t>& bytes;
        size_t at = 0;
        int32_t Index() {
            const uint8_t b0 = bytes.at(at++);
            uint32_t value = b0 & 0x3f;
            int shift = 6;
            for (bool more = b0 & 0x40; more; shift += 7) {
                const uint8_t b = bytes.at(at++);
                value |= static_cast<uint32_t>(b & 0x7f) << shift;
                more = b & 0x80;
            }
            return b0 & 0x80 ? -static_cast<int32_t>(value) : static_cast<int32_t>(value);
        }
        Text16 String() {
            const int32_t n = Index();
            Text16 s;
            for (int32_t i = 0; i < std::abs(n); ++i) {
                char16_t c = bytes.at(at++);
                if (n < 0) c = static_cast<char16_t>(c | bytes.at(at++) << 8);
                s.push_back(c);
            }
            if (!s.empty()) s.pop_back();  // the terminator
            return s;
        }
    };
    std::vector<std::pair<Text16, Text16>> FilePairs() {
        Reader r{archive_bytes};
        std::vector<std::pair<Text16, Text16>> pairs;
        for (int32_t n = r.Index(); n > 0; --n) {
            Text16 key = r.String();
            pairs.push_back({key, r.String()});
        }
        EXPECT_EQ(r.at, archive_bytes.size());
        return pairs;
    }
    Text16 Props(uint32_t object) { return u"props " + Widen(std::to_string(object)) + u";"; }
    uint32_t actor = 0, group = 0;
    std::vector<Args> time_calls, written;
};

TEST_F(PropertySaveTest, SavesTheChainsPropertiesUnderTheGroupsName) {
    const uint32_t a = AllocData(600), b = AllocData(600);
    WriteWords(actor + 532, {a});
    WriteWords(a + 532, {b});
    WriteWords(b + 532, {0});  // the chain's end
    WriteWords(0x297edc, {Text(u"Slot\u00e9")});
    const size_t live = heap_blocks.size();
    CallThiscall(kSave, actor);
    EXPECT_EQ(Lines(log_device), (std::vector<Text16>{u"saving props"}));
    EXPECT_EQ(device_lines[log_device][0].second, 760u);
    EXPECT_EQ(time_calls, (std::vector<Args>{{actor + 3420, actor + 3424}}));
    EXPECT_EQ(ReadWords(actor + 3420, 2), (Args{0x1DEA5E11, 0x01D9C0DE}));
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0][0], actor);
    EXPECT_EQ(written[1][0], a);
    EXPECT_EQ(written[2][0], b);
    // The writer: the name for mode 2, flags 0, the third device; destroyed with 1.
    EXPECT_EQ(writer_names, (std::vector<Text16>{u"2|Slot\u00e9"}));
    EXPECT_EQ(Args(writer_opens[0].begin() + 1, writer_opens[0].end()), (Args{0, file_error_device}));
    EXPECT_EQ(writer_destroys, (std::vector<Args>{{writer, 1}}));
    EXPECT_EQ(FilePairs(), (std::vector<std::pair<Text16, Text16>>{{u"Squad7", Props(actor) + Props(a) + Props(b)}}));
    EXPECT_EQ(heap_blocks.size(), live);
}

TEST_F(PropertySaveTest, OwnPropertiesOnlyAndTheNamesThatMayBeMissing) {
    // No chain; an empty name; no group record: the string record read at guest 1080.
    const uint32_t low = AllocData(12);
    Place(low, 1080);
    NewString(u"FromLowMemory", 1080);
    struct Row {
        const char* what;
        std::function<void()> arrange;
        Text16 key;
    };
    const Row rows[] = {
        {"own only", [] {}, u"Squad7"},
        {"empty name", [&] { FreeString(group + 1080); }, u""},
        {"no group", [&] { WriteWords(actor + 1720, {0}); }, u"FromLowMemory"},
    };
    for (const Row& r : rows) {
        r.arrange();
        archive_bytes.clear();
        written.clear();
        CallThiscall(kSave, actor);
        EXPECT_EQ(written.size(), 1u) << r.what;
        EXPECT_EQ(FilePairs(), (std::vector<std::pair<Text16, Text16>>{{r.key, Props(actor)}})) << r.what;
    }
    FreeString(1080);
    Place(1080, low);
}

TEST_F(PropertySaveTest, AFileThatCannotBeOpenedIsLoggedAndTheStampStillWritten) {
    refuse_writer = true;
    const size_t live = heap_blocks.size();
    CallThiscall(kSave, actor);
    EXPECT_EQ(Lines(log_device), (std::vector<Text16>{u"saving props", u"cannot write 2|Tail7"}));
    EXPECT_EQ(device_lines[log_device][1].second, 760u);
    EXPECT_EQ(ReadWords(actor + 3420, 2), (Args{0x1DEA5E11, 0x01D9C0DE}));
    EXPECT_TRUE(archive_bytes.empty());
    EXPECT_EQ(heap_blocks.size(), live);
}

TEST_F(PropertySaveTest, AReadingWriterRebuildsTheMapAndTheNativeSaves) {
    // The map's chains are rebuilt (a bucket array allocated with the map's tag) when it
    // is made and, after the transfer, when the writer's word +16 is set.
    auto bucket_arrays = [this](size_t from) {
        size_t n = 0;
        for (size_t i = from; i < allocator_calls.size(); ++i) n += allocator_calls[i].tag == 0x22aa70;
        return n;
    };
    size_t from = allocator_calls.size();
    CallThiscall(kSave, actor);
    const size_t plain = bucket_arrays(from);
    const uint32_t open = ReadGuestU32(ReadGuestU32(manager) + 4);
    WriteGuestU32(ReadGuestU32(manager) + 4, FakeAt([this, open](GuestContext* c) {
                      LookupGuestFunction(open)(c);
                      WriteGuestU32(c->eax + 16, 1);
                      archive_bytes = {1, 2, 'k', 0, 2, 'v', 0};
                      archive_read_position = 0;
                  }));
    from = allocator_calls.size();
    RunNative(kSaveNative, actor, {});
    EXPECT_EQ(bucket_arrays(from), plain + 1);
    EXPECT_EQ(written.size(), 2u);
    EXPECT_EQ(time_calls.size(), 2u);
}

// ---- the folder index ----

struct FolderIndexTest : NativesTest {
    void SetUp() override {
        NativesTest::SetUp();
        AddFile(u"Saves.idx", u"[Other]\nA&wrong#t3d\n[Imps]\nA&A^Dir!x~map1#t3d\nB&\nC&pic#TGA\nD&tail#t3d\n");
        SetSearchPaths({u"../Maps/*#t3d", u"C:Tex\\*#tga", u"../Other/*#T3D", u"NoFolder*#WAV", u"D:*#pak"});
    }
    // A file the cache finds under its own name and loads under its mode-3 name.
    void AddFile(const Text16& name, const Text16& text) {
        files[name] = text;
        files[u"3|" + name] = text;
    }
    struct Entry {
        uint32_t found;
        Text16 key, value;
    };
    Entry Get(uint32_t index) {
        const uint32_t key = NewString(u"stale key"), value = NewString(u"stale value");
        const uint32_t result = RunNative(kIndexGet, 0xDEAD0000, {Word(index), Str(u"", key), Str(u"", value)});
        const Entry e{ReadGuestU32(result), StringAt(key), StringAt(value)};
        FreeString(key);
        FreeString(value);
        return e;
    }
    uint32_t Copy(const Text16& key, const Param& name) {
        return ReadGuestU32(RunNative(kIndexCopy, 0xDEAD0000, {Str(key), name}));
    }
    // The index file as written back: its sections' lines.
    Text16 Saved() { return saves.empty() ? u"" : saves.back().second; }
};

bool operator==(const FolderIndexTest::Entry& a, const FolderIndexTest::Entry& b) {
    return a.found == b.found && a.key == b.key && a.value == b.value;
}
std::ostream& operator<<(std::ostream& o, const FolderIndexTest::Entry& e) {
    return o << e.found << " " << Narrow(e.key) << "=" << Narrow(e.value);
}

TEST_F(FolderIndexTest, EnumerationCountsOnlyEntriesWithAValue) {
    const size_t live = heap_blocks.size();
    EXPECT_EQ(Get(0), (Entry{1, u"A", u"A^Dir!x~map1#t3d"}));
    EXPECT_EQ(Get(1), (Entry{1, u"C", u"pic#TGA"}));
    EXPECT_EQ(Get(2), (Entry{1, u"D", u"tail#t3d"}));
    EXPECT_EQ(Get(3), (Entry{0, u"", u""}));
    EXPECT_EQ(Get(0xFFFFFFFF), (Entry{0, u"", u""}));
    EXPECT_TRUE(saves.empty());
    EXPECT_EQ(heap_blocks.size(), live);
    // No file, no section.
    files.clear();
    EXPECT_EQ(Get(0), (Entry{0, u"", u""}));
    AddFile(u"Saves.idx", u"[Other]\nA&x\n");
    EXPECT_EQ(Get(0), (Entry{0, u"", u""}));
    EXPECT_TRUE(saves.empty());
}

TEST_F(FolderIndexTest, CopyFindsTheFolderOfTheNamesExtension) {
    struct Row {
        Text16 key;
        Param name;
        uint32_t result;
        Text16 from, to;  // the file manager's paths; empty: not called
        size_t writes = 1;  // the index written back: the entry's value was not empty
        Text16 log = u"";
    };
    const Row rows[] = {
        // The entry's own value when no name is given, stripped to its last part.
        {u"A", Omitted(), 1, u"../Maps/map1#t3d", u"Saves^A.bak"},
        {u"A", Str(u""), 1, u"../Maps/map1#t3d", u"Saves^A.bak"},
        {u"A", Blank(), 1, u"../Maps/map1#t3d", u"Saves^A.bak"},  // a first character 0 is empty too
        // A name given: the value is not used; the extension's letter case is ignored.
        {u"C", Str(u"pic#TGA"), 1, u"C:Tex\\pic#TGA", u"Saves^C.bak"},
        {u"C", Str(u"a!b^c~d#e#wav"), 1, u"d#e#wav", u"Saves^C.bak"},  // no folder part
        {u"D", Str(u"#t3d"), 1, u"../Maps/#t3d", u"Saves^D.bak"},       // the separator first
        {u"C", Str(u"z#pak"), 1, u"D:z#pak", u"Saves^C.bak"},         // a drive's colon ends the folder
        {u"B", Str(u"b#t3d"), 1, u"../Maps/b#t3d", u"Saves^B.bak", 0},  // already empty
        {u"A", Str(u"x~noext"), 0, u"", u"", 0, u"no ext in noext"},
        {u"A", Str(u"x#zip"), 0, u"", u"", 0},
        {u"Missing", Str(u"m#t3d"), 0, u"", u"", 0},
    };
    for (const Row& r : rows) {
        copies.clear();
        saves.clear();
        device_lines.clear();
        const size_t live = heap_blocks.size();
        EXPECT_EQ(Copy(r.key, r.name), r.result) << Narrow(r.key);
        EXPECT_EQ(heap_blocks.size(), live) << Narrow(r.key);
        if (r.from.empty()) {
            EXPECT_TRUE(copies.empty()) << Narrow(r.key);
            EXPECT_EQ(Lines(log_device), r.log.empty() ? std::vector<Text16>{} : std::vector<Text16>{r.log});
            EXPECT_TRUE(saves.empty());
            continue;
        }
        EXPECT_EQ(copies, (std::vector<std::vector<Text16>>{{r.from, r.to}})) << Narrow(r.key);
        EXPECT_EQ(copy_flags.back(), (Args{1, 0, 0}));
        EXPECT_EQ(Lines(log_device), (std::vector<Text16>{u"copy " + r.to + u" <- " + r.from}));
        // The entry's value emptied and the index written back once.
        ASSERT_EQ(saves.size(), r.writes) << Narrow(r.key);
        if (r.writes == 0) continue;
        EXPECT_EQ(saves[0].first, u"3|Saves.idx");
        EXPECT_NE(Saved().find(u"\n" + r.key + u"&\n"), Text16::npos) << Narrow(Saved());
        EXPECT_NE(Saved().find(u"A&wrong#t3d"), Text16::npos);
    }
    // An empty separator text, which every text holds, strips nothing; the other two still do.
    WriteWideText(0x22fafc, u"");
    copies.clear();
    EXPECT_EQ(Copy(u"C", Str(u"a^b!c#t3d")), 1u);
    EXPECT_EQ(copies, (std::vector<std::vector<Text16>>{{u"../Maps/b!c#t3d", u"Saves^C.bak"}}));
}

TEST_F(FolderIndexTest, ARejectedCopyKeepsTheValueAndAnAcceptedOneHidesTheEntry) {
    copy_result = 0;
    EXPECT_EQ(Copy(u"A", Omitted()), 0u);
    EXPECT_EQ(copies.size(), 1u);
    EXPECT_TRUE(saves.empty());
    EXPECT_EQ(Get(0).key, u"A");
    copy_result = 0x80;
    EXPECT_EQ(Copy(u"A", Omitted()), 1u);
    ASSERT_EQ(saves.size(), 1u);
    AddFile(u"Saves.idx", Saved());
    EXPECT_EQ(Get(0), (Entry{1, u"C", u"pic#TGA"}));
    // A second copy of the emptied entry still works from a name, and writes nothing new
    // (the value was already empty).
    EXPECT_EQ(Copy(u"A", Str(u"again#t3d")), 1u);
    EXPECT_EQ(saves.size(), 1u);
}

TEST_F(FolderIndexTest, AFolderTextWhoseIndexNameDoesNotFitTouchesNoFile) {
    // "%s.idx": 251 characters of folder text make 255, which fit; 252 do not, nor do
    // names that fill the formatter's 1,024 characters or that it has to cut.
    for (uint32_t length : {251u, 252u, 1019u, 1100u}) {
        const Text16 folder(length, u'f');
        SetFolder(folder, u".bak");
        AddFile(folder + u".idx", u"[Imps]\nA&x#t3d\n");
        loads = 0;
        copies.clear();
        EXPECT_EQ(Get(0).found, length == 251 ? 1u : 0u);
        EXPECT_EQ(Copy(u"A", Omitted()), length == 251 ? 1u : 0u);
        EXPECT_EQ(loads, length == 251 ? 2 : 0);
        EXPECT_EQ(copies.size(), length == 251 ? 1u : 0u);
        EXPECT_EQ(saves.size(), length == 251 ? 1u : 0u);
        saves.clear();
    }
}

// The copy's entries, each with the frame it finds built by hand: what it finds there
// (not what the routine would have made) reaches the log line and the copy.
TEST_F(FolderIndexTest, SecondaryEntriesRunOnFromTheStateTheyFind) {
    constexpr uint32_t kLocals = 2728, kK = 0, kN = 12, kE = 24, kF = 36, kS = 48, kW = 60, kSep = 72, kJoined = 84,
                       kKeyed = 96, kCache = 120, kFileName = 680;
    struct Row {
        uint32_t entry;
        std::vector<std::pair<uint32_t, Text16>> strings;  // offset, text
        Text16 log;                                         // empty: no log line
        Text16 from, to;
    };
    const std::vector<std::pair<uint32_t, Text16>> base{{kK, u"A"}, {kN, u"n#t3d"}, {kE, u"#t3d"}, {kF, u"F1/"}};
    auto with = [&](std::vector<std::pair<uint32_t, Text16>> more) {
        more.insert(more.begin(), base.begin(), base.end());
        return more;
    };
    const std::vector<Row> rows{
        {0xd0001, base, u"copy Saves^A.bak <- F1/n#t3d", u"F1/n#t3d", u"Saves^A.bak"},
        {0xd000a, with({{kS, u"PRE-S"}}), u"copy Saves^A.bak <- PRE-S", u"F1/n#t3d", u"Saves^A.bak"},
        {0xd000d, with({{kS, u"PRE-S"}}), u"copy Saves^A.bak <- PRE-S", u"F1/n#t3d", u"Saves^A.bak"},
        {0xd0021, with({{kS, u"PRE-S"}, {kSep, u"@"}}), u"copy Saves@A.bak <- PRE-S", u"F1/n#t3d", u"Saves^A.bak"},
    };
    std::vector<Row> all = rows;
    for (uint32_t e : {0xd0073u, 0xd0074u, 0xd007bu, 0xd007cu, 0xd007du})
        all.push_back({e, with({{kS, u"PRE-S"}, {kSep, u"@"}, {kJoined, u"J"}, {kKeyed, u"JK"}, {kW, u"PRE-W"}}),
                       u"copy PRE-W <- PRE-S", u"F1/n#t3d", u"Saves^A.bak"});
    all.push_back({0xd0180, with({{kS, u"PRE-S2"}, {kSep, u"@"}, {kJoined, u"J"}, {kKeyed, u"Saves^K2"}}), u"",
                   u"PRE-S2", u"Saves^K2.bak"});
    for (const Row& r : all) {
        copies.clear();
        saves.clear();
        device_lines.clear();
        const size_t live = heap_blocks.size();
        std::vector<std::pair<uint32_t, uint32_t>> built;
        for (const auto& [offset, text] : r.strings) built.push_back({offset, NewString(text)});
        const uint32_t cache = AllocData(48), file_name = Text(u"Saves.idx"), result = AllocData(4);
        CallThiscall(kCacheConstruct, cache);
        WriteWords(result, {0});
        EnterNative(r.entry, 0x24fcb8, kLocals, result, [&](uint32_t locals) {
            for (const auto& [offset, string] : built) Place(locals + offset, string);
            Place(locals + kCache, cache, 48);
            Place(locals + kFileName, file_name, 20);
        });
        EXPECT_EQ(Lines(log_device), r.log.empty() ? std::vector<Text16>{} : std::vector<Text16>{r.log})
            << std::hex << r.entry;
        EXPECT_EQ(copies, (std::vector<std::vector<Text16>>{{r.from, r.to}})) << std::hex << r.entry;
        EXPECT_EQ(ReadGuestU32(result), 1u);
        EXPECT_EQ(saves.size(), 1u);
        EXPECT_EQ(heap_blocks.size(), live) << std::hex << r.entry;
    }
}

TEST_F(FolderIndexTest, CatchFuncletsThrowFromTheFramesSlots) {
    const uint32_t ebp = kStackTop - 0x400;
    WriteGuestU32(ebp - 0x90, 0x7E57AB1E);
    GuestThrowReachedHost t = EnterUntilThrow(0xd0380, ebp, ebp - 0x200);
    EXPECT_EQ(t.object, ebp - 0x84);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(t.return_address, 0xd039du);
    EXPECT_EQ(ReadGuestU32(ebp - 0x84), 0x7E57AB1Eu);
    t = EnterUntilThrow(0xd039d, ebp, ebp - 0x200);
    ExpectLines(history, {{kNameFormat, 0x24fcb8}});
    EXPECT_EQ(history[0].return_address, 0xd03acu);
    EXPECT_EQ(std::make_tuple(t.object, t.throw_info, t.return_address), std::make_tuple(0u, 0u, 0xd03b8u));
    // Inside the format's push: esp and eax change places, so the history call takes the
    // words at the old eax; edx takes the new eax's sign, al its and with the byte there.
    history.clear();
    const uint32_t words = ebp - 0x100, old_esp = ebp - 0x210;
    WriteWords(words, {0x0F0A0001, 0x0F0A0002});
    WriteGuestU8(old_esp, 0x5A);
    ctx.eax = words;
    ctx.edx = 0x0E0E0E0E;
    t = EnterUntilThrow(0xd03a3, ebp, old_esp);
    ExpectLines(history, {{0x0F0A0001, 0x0F0A0002}});
    EXPECT_EQ(history[0].return_address, 0xd03acu);
    EXPECT_EQ(std::make_tuple(t.object, t.throw_info, t.return_address), std::make_tuple(0u, 0u, 0xd03b8u));
    EXPECT_EQ(ctx.edx, 0u);
    EXPECT_EQ(ctx.eax, (old_esp & ~0xFFu) | (old_esp & 0x5A));
    // The last call, its zeros pushed.
    WriteWords(ebp - 0x300, {0, 0});
    t = EnterUntilThrow(0xd03b3, ebp, ebp - 0x300);
    EXPECT_EQ(std::make_tuple(t.object, t.throw_info, t.return_address), std::make_tuple(0u, 0u, 0xd03b8u));
}

// ---- the guards ----

// Each routine with an exception passing it from one of its calls: a native gains its
// name and its script location (the frame's object, node and code offset), the property
// save its name alone; a thrown text passes without a line; the guard is gone afterwards.
TEST_F(NativesTest, GuardedRoutinesNameThemselvesWhenAnExceptionPasses) {
    const uint32_t allocator_vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    const uint32_t reallocate = ReadGuestU32(allocator_vtable + 4);
    WriteGuestU32(allocator_vtable + 4, FakeAt([this, reallocate](GuestContext* c) {
                      PassHostGuardsAt(c, kAtAllocate);
                      LookupGuestFunction(reallocate)(c);
                  }));
    Fake(kCast296, Cdecl(1, [this](GuestContext* c, const Args&) {
        PassHostGuardsAt(c, kAtCast296);
        return 0u;
    }));
    Fake(kWriteProperties, Stdcall(1, [this](GuestContext* c, const Args&) {
        PassHostGuardsAt(c, kAtProperties);
        return 0u;
    }));
    Fake(kTimeGet, Cdecl(2, [](GuestContext*, const Args&) { return 0u; }));
    const uint32_t actor = AllocData(3428), level = AllocData(128), owner = ObjectOf(class220),
                   command = AllocData(64), face = AllocData(16);
    WriteWords(actor + 508, {level});
    WriteWords(level + 56, {owner});
    WriteWords(level + 88, {0, 0, 0});  // the level's text, empty
    WriteWords(actor + 532, {0});       // no chain
    WriteWords(actor + 1720, {0});      // no group record
    NewString(u"MapName", owner + 140);
    WriteWords(actor + 2480, {command});
    WriteWords(command + 44, {face});
    WriteWords(face, {FakeAt(Stdcall(2, [this](GuestContext* c, const Args&) {
                   PassHostGuardsAt(c, kAtCommand);
                   return 0u;
               }))});
    class_names[u"K"] = AllocData(1280);
    WriteWords(0x44902c, {Text(u"t3d"), 4, 4});
    struct Row {
        const char* what;
        uint32_t name, pass_at;
        std::function<void()> run;
        bool plain = false;  // the property save: its name only
    };
    const std::vector<Row> rows{
        {"option set", 0x24ef6c, kAtParam, [&] { RunNative(kOptionSet, actor, {Str(u"k"), Str(u"v"), Word(0)}); }},
        {"map get", 0x24efa4, kAtAllocate, [&] { FreeString(RunNative(kMapGet, actor, {})); }},
        {"reload", 0x24f074, kAtCast296, [&] { RunNative(kReload, actor, {}); }},
        {"capture", 0x24f0b8, kAtParam, [&] { FreeString(RunNative(kCapture, actor, {Str(u"c")})); }},
        {"formatted", 0x24f29c, kAtCommand, [&] { RunNative(kFormatted, actor, {}); }},
        {"option get", 0x24f490, kAtParam, [&] { FreeString(RunNative(kOptionGet, actor, {Str(u"k")})); }},
        {"name get", 0x24f428, kAtParam, [&] { FreeString(RunNative(kNameGet, actor, {Str(u"K"), Word(0)})); }},
        {"desc get", 0x24f458, kAtParam,
         [&] { RunNative(kDescGet, actor, {Str(u"K"), Word(0), Str(u""), Str(u"")}); }},
        {"prefix cycle", 0x24f4d0, kAtParam,
         [&] { RunNative(kPrefixCycle, actor, {Str(u""), Str(u""), Word(0), Str(u""), Str(u"")}); }},
        {"file cycle", 0x24f3bc, kAtParam,
         [&] { FreeString(RunNative(kFileCycle, actor, {Str(u""), Str(u""), Word(0)})); }},
        {"index get", 0x24fc5c, kAtParam, [&] { RunNative(kIndexGet, actor, {Word(0), Str(u""), Str(u"")}); }},
        {"index copy", 0x24fcb8, kAtParam, [&] { RunNative(kIndexCopy, actor, {Str(u"k"), Omitted()}); }},
        {"save native", 0x24f6b8, kAtProperties, [&] { RunNative(kSaveNative, actor, {}); }},
        {"save", 0x24f618, kAtProperties, [&] { CallThiscall(kSave, actor); }, true},
    };
    for (bool text : {false, true}) {
        guard_pass_text = text;
        for (const Row& r : rows) {
            history.clear();
            guard_pass_at = r.pass_at;
            r.run();
            EXPECT_EQ(guard_pass_at, 0u) << r.what;
            std::vector<std::vector<uint32_t>> want;
            if (!text && (r.plain || r.pass_at == kAtProperties)) want.push_back({kNameFormat, 0x24f618});
            if (!text && !r.plain)
                want.insert(want.end(), {{kNameFormat, r.name},
                                         {kLocationFormat, FullName(0x5C0B0000), FullName(ReadGuestU32(frame + 4))}});
            ExpectLines(history, want);
        }
    }
}

}  // namespace TW_TEST_FILE_ID
