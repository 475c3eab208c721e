// The travel URL's tests: the image's texts and the defaults (loaded through the
// configuration object's slot 5 by the defaults' own loader), and host stand-ins of the
// wide-text routines, the counted strings, the string arrays and the URL's destruction and
// assignment with the C library's and the engine's meaning. Strings are {data, count, max};
// an empty one keeps stale data and count 0, so that a text read without the count rule
// shows.
#pragma once
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace travel_url_test {

constexpr uint32_t kGetOption = 0x10ff00, kToText = 0x110020, kSetOption = 0x1102b0, kReadSection = 0x1103f0,
                   kSerialize = 0x1104b0, kConstruct = 0x110580, kParse = 0x110650, kLoadDefaults = 0x10f950;
constexpr uint32_t kConfigGlobal = 0x2c2f00, kEmptyText = 0x2298a8, kLogDevice = 0x296190;
constexpr uint32_t kDefaultPort = 0x448fd4;
constexpr uint32_t kAssertFail = 0x31720, kHistoryAppend = 0x302a0;

// Host copy of the guest's 68-byte URL record, held by value so that a test can build an expected
// URL and compare it in one step. The defaulted comparison covers the fields one by one, and the
// options must match in order as well as in content.
struct Url {
    std::u16string protocol, host;
    int32_t port = 0;
    std::u16string map;
    std::vector<std::u16string> options;
    std::u16string portal;
    uint32_t valid = 0;
    bool operator==(const Url&) const = default;
};

// Lossy on purpose of printing and number parsing: a character of 128 or more becomes '?', so two
// different texts can narrow to the same one. Compare the wide texts, not the narrowed ones.
inline std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 128 ? char(c) : '?';
    return out;
}
// Widens char by char with no decoding, so it suits ASCII only.
inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// Folds A to Z alone, for example 'Q' 0x51 to 'q' 0x71; accented and other letters are compared as
// they stand.
inline char16_t FoldChar(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }
inline std::u16string Fold(std::u16string s) {
    for (char16_t& c : s) c = FoldChar(c);
    return s;
}
// Kept in the namespace of Url so that argument-dependent lookup finds it and a failed comparison
// prints the fields instead of raw bytes.
inline std::ostream& operator<<(std::ostream& o, const Url& u) {
    o << "{" << Narrow(u.protocol) << " | " << Narrow(u.host) << " | " << u.port << " | " << Narrow(u.map) << " | [";
    for (const auto& opt : u.options) o << Narrow(opt) << ";";
    return o << "] | " << Narrow(u.portal) << " | " << u.valid << "}";
}

// Over the plain fixture, or over the exception glue's catcher fixture for the guards.
template <class Base>
class TravelUrlFixtureOver : public Base {
protected:
    using Base::AllocData, Base::CallCdecl, Base::Cdecl, Base::Fake, Base::FakeAt, Base::FakeMany,
        Base::InstallAllocator, Base::ReadWideText, Base::Stdcall, Base::WriteWideText, Base::WriteWords;

    // The defaults as the configuration gives them: every one distinct.
    std::map<std::u16string, std::u16string> config_values = {
        {u"Protocol", u"twlink"}, {u"ProtocolDescription", u"Tarn link"}, {u"Name", u"Wanderer"},
        {u"Map", u"Index.twm"},   {u"LocalMap", u"Local.twm"},            {u"Host", u"Home"},
        {u"Portal", u"Dock"},     {u"MapExt", u"twm"},                    {u"SaveExt", u"tws"},
        {u"Port", u"7791"},
    };

    // LoadDefaults has to stay last: it runs the guest's own loader, which needs the key texts,
    // the string fakes and the configuration object already in place.
    void SetUp() override {
        Base::SetUp();
        InstallAllocator();
        WriteImageTexts();
        InstallStringFakes();
        InstallConfiguration();
        // Works on the raw stack: the return address is at esp, so the three arguments start at
        // esp + 4. Adding 4 pops the return address alone and leaves the arguments to the caller.
        // The fake returns, so the guest code carries on after a failed assertion and a test can
        // check both the record and what follows.
        Fake(kAssertFail, [this](GuestContext* c) {
            asserts.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12)});
            c->esp += 4;
        });
        // The third argument is read as a wide text pointer whatever the format says, so this
        // serves only messages with a single text argument. Device and format are kept as
        // addresses.
        Fake(0x2f910, [this](GuestContext* c) {  // output_device_logf (device, format, text)
            logs.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadWideText(ReadGuestU32(c->esp + 12))});
            c->esp += 4;
        });
        WriteGuestU32(kLogDevice, 0x00D0DE00);
        LoadDefaults();
    }
    void LoadDefaults() {
        // The loop covers nine strings, 0x448fd8 to 0x449038 in steps of 12, all pointing at one
        // stale text with count 0. A default that the loader does not set thus reads as empty by
        // count and as "stale" by pointer. The port at 0x448fd4, just before them, is not reset. A
        // test that changes config_values must call this again for the guest to see the change.
        const uint32_t empty_data = Text(u"stale");
        for (uint32_t g = 0x448fd8; g <= 0x449038; g += 12) WriteWords(g, {empty_data, 0, 0});
        CallCdecl(kLoadDefaults);
    }

    void WriteImageTexts() {
        WriteWideText(kEmptyText, u"");
        // The configuration's URL section and keys.
        WriteWideText(0x2543c0, u"URL");
        const std::pair<uint32_t, const char16_t*> keys[] = {
            {0x2543c8, u"Protocol"}, {0x254398, u"ProtocolDescription"}, {0x232dcc, u"Name"},
            {0x2326d0, u"Map"},      {0x254384, u"LocalMap"},            {0x254378, u"Host"},
            {0x254368, u"Portal"},   {0x254358, u"MapExt"},              {0x254348, u"SaveExt"},
            {0x25433c, u"Port"}};
        for (auto [a, t] : keys) WriteWideText(a, t);
        // The text form's separators, as the parser reads them back.
        WriteWideText(0x231368, u":");
        WriteWideText(0x2544d8, u"//");
        WriteWideText(0x22f984, u"%d");
        WriteWideText(0x22fafc, u"/");
        WriteWideText(0x245948, u"?");
        WriteWideText(0x2544d4, u"#");
        // The options modes 1 and 2 never inherit, and mode 0's prefixes (two of them longer
        // than the characters compared, where the image leaves room, so that the count
        // matters). Every text fits before the next address.
        WriteWideText(0x254600, u"Serve");
        WriteWideText(0x2545f8, u"LAN");
        // These texts are packed tightly: "Quiet" takes 6 characters with its terminator, 12
        // bytes, and ends at 0x2545f8, exactly where "LAN" begins. As it is written after "LAN",
        // one more letter would overwrite the start of that text.
        WriteWideText(0x2545ec, u"Quiet");
        WriteWideText(0x2545e0, u"Demo");
        for (const auto& p : Prefixes()) WriteWideText(p.first, Wide(p.second));
        WriteWideText(0x254550, u"Inherited %s");
        WriteWideText(0x25461c, u"TravelUrl.cpp");
        WriteWideText(0x254614, u"Txt");
        WriteWideText(0x25460c, u"Bse");
        // The guarded routines' names and the name format.
        WriteWideText(0x229994, u"%s <-");
        for (auto [a, name] : Names()) WriteWideText(a, name);
    }
    static std::vector<std::pair<uint32_t, std::u16string>> Names() {
        return {{0x254498, u"UrlGet"}, {0x2544b8, u"UrlText"}, {0x2544e0, u"UrlSet"},
                {0x254500, u"UrlCfg"}, {0x254528, u"UrlSer"},  {0x254538, u"UrlPrs"}};
    }
    // Mode 0's prefixes as the image holds them (the parser compares the listed counts).
    static std::vector<std::pair<uint32_t, std::string>> Prefixes() {
        // "Class=Z" fills 16 bytes from 0x234d94 and so ends exactly at "Name=X"; it is written
        // later, so a longer text there would damage the other prefix.
        return {{0x234da4, "Name=X"}, {0x2545d4, "Team="},  {0x234d94, "Class=Z"},       {0x2545c8, "Skin="},
                {0x2545bc, "Face="},  {0x2545ac, "Voice="}, {0x25458c, "AnOverrideName"}};
    }

    // Builds an object whose first word points to a table of 4-byte slots, so slot 5 is at offset
    // 20 and slot 6 at 24. Both fakes read the fixture's members when they are called, which lets
    // a test change the values after set-up.
    void InstallConfiguration() {
        config = AllocData(4);
        const uint32_t vtable = AllocData(64);
        WriteWords(config, {vtable});
        WriteGuestU32(kConfigGlobal, config);
        WriteGuestU32(vtable + 20, FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          // Only the key is looked up; the section and the third argument are
                          // ignored. An unknown key yields a pointer to an empty text, not null,
                          // in a new block for each call.
                          auto found = config_values.find(ReadWideText(a[1]));
                          return Text(found == config_values.end() ? u"" : found->second);
                      })));
        // Slot 6: the section's texts one after another, then an empty one, as prepared; the
        // two words above the buffer (the frame's catch slots) left stale and non-zero.
        WriteGuestU32(vtable + 24, FakeAt(Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          section_reads.push_back({ReadWideText(a[0]), a[1], a[2], a[3]});
                          // Copies at most the caller's character count and adds no terminator, so
                          // section_fill must carry its own zeros: 'a', '=', '1', 0, 0 is one text
                          // followed by the empty one that ends the list. With nothing prepared
                          // the buffer keeps its old contents.
                          for (size_t i = 0; i < section_fill.size() && i < a[2]; ++i)
                              WriteGuestU16(a[1] + 2 * uint32_t(i), section_fill[i]);
                          // Writes 8 bytes past the buffer, so the caller's frame must own them:
                          // for 16 characters the words land at buffer + 32 and + 36.
                          WriteWords(a[1] + 2 * a[2], {0x7A7A7A7A, 0x7A7A7A7A});
                          return 0u;
                      })));
    }

    // ---- strings ----
    uint32_t Text(const std::u16string& s) {
        const uint32_t t = AllocData(2 * uint32_t(s.size()) + 2);
        WriteWideText(t, s);
        return t;
    }
    // Makes the string point to a new block and never releases the old one. The count includes the
    // terminator, so "Dock" gives count 5 and max 5, while an empty text gives count 0, not 1.
    void SetString(uint32_t string, const std::u16string& s) {
        if (s.empty())
            WriteWords(string, {Text(u"stale"), 0, 0});
        else
            WriteWords(string, {Text(s), uint32_t(s.size()) + 1, uint32_t(s.size()) + 1});
    }
    // Applies the count rule: with count 0 the data pointer is not followed, so stale or null data
    // both read as empty.
    std::u16string StringAt(uint32_t string) {
        return ReadGuestU32(string + 4) ? ReadWideText(ReadGuestU32(string)) : u"";
    }
    // Elements are 12-byte strings laid end to end. With no options the data pointer is 0, unlike
    // an empty string, which keeps a pointer to stale text.
    void SetOptions(uint32_t array, const std::vector<std::u16string>& options) {
        const uint32_t n = uint32_t(options.size());
        const uint32_t data = n ? AllocData(12 * n) : 0;
        for (uint32_t i = 0; i < n; ++i) SetString(data + 12 * i, options[i]);
        WriteWords(array, {data, n, n});
    }
    std::vector<std::u16string> OptionsAt(uint32_t array) {
        std::vector<std::u16string> out;
        for (uint32_t i = 0; i < ReadGuestU32(array + 4); ++i) out.push_back(StringAt(ReadGuestU32(array) + 12 * i));
        return out;
    }
    uint32_t MakeUrl(const Url& u) {
        const uint32_t url = AllocData(68);
        WriteUrl(url, u);
        return url;
    }
    // Sets the layout that ReadUrl mirrors: strings at 0, 12, 28 and 52, the port at 24, the
    // options array at 40 and the valid word at 64. Change both together. Old blocks are simply
    // dropped, so the target need not be initialised.
    void WriteUrl(uint32_t url, const Url& u) {
        SetString(url, u.protocol);
        SetString(url + 12, u.host);
        WriteGuestU32(url + 24, uint32_t(u.port));
        SetString(url + 28, u.map);
        SetOptions(url + 40, u.options);
        SetString(url + 52, u.portal);
        WriteGuestU32(url + 64, u.valid);
    }
    // Copies everything to the host, so the result stays as it was when the guest record later
    // changes. The port goes back to signed, so 0xFFFFFFFF reads as -1.
    Url ReadUrl(uint32_t url) {
        return {StringAt(url), StringAt(url + 12), int32_t(ReadGuestU32(url + 24)), StringAt(url + 28),
                OptionsAt(url + 40), StringAt(url + 52), ReadGuestU32(url + 64)};
    }
    // The expected URL comes from config_values, not from the guest's globals, so the two agree
    // only if LoadDefaults has run since the last change. Looking up a missing key inserts it with
    // an empty text, which slot 5 answers just as it does an absent key; an empty port gives 0.
    Url Defaults(uint32_t valid = 1) {
        return {config_values[u"Protocol"], config_values[u"Host"], std::atoi(Narrow(config_values[u"Port"]).c_str()),
                config_values[u"Map"], {}, config_values[u"Portal"], valid};
    }

    void InstallStringFakes() {
        auto text_at = [this](uint32_t a) { return ReadWideText(a); };
        FakeMany({
            {0x13610, Cdecl(1, [text_at](GuestContext*, const std::vector<uint32_t>& a) {
                 return uint32_t(text_at(a[0]).size());
             })},
            {0x13630, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 // The match is tested before the end, so searching for character 0 returns the
                 // terminator's address instead of 0. The mask is there because a 16-bit character
                 // arrives in a 32-bit argument.
                 for (uint32_t p = a[0];; p += 2) {
                     if (ReadGuestU16(p) == (a[1] & 0xFFFF)) return p;
                     if (ReadGuestU16(p) == 0) return 0u;
                 }
             })},
            {0x13650, Cdecl(2, [text_at](GuestContext*, const std::vector<uint32_t>& a) {
                 const auto x = text_at(a[0]), y = text_at(a[1]);
                 return x == y ? 0u : x < y ? 0xFFFFFFFFu : 1u;
             })},
            {0x13660, Cdecl(2, [text_at](GuestContext*, const std::vector<uint32_t>& a) {
                 // Gives only equal or different, 0 or 1, with no ordering.
                 return Fold(text_at(a[0])) == Fold(text_at(a[1])) ? 0u : 1u;
             })},
            {0x136e0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // Records both whole texts before comparing, so a test sees the count asked for
                 // even when the first character differs. "team=Red" against "Team=" with count 5
                 // is a match; a count of 0 matches anything.
                 compares_n.push_back({ReadWideText(a[0]), ReadWideText(a[1]), a[2]});
                 for (uint32_t i = 0; i < a[2]; ++i) {
                     const char16_t x = FoldChar(ReadGuestU16(a[0] + 2 * i)), y = FoldChar(ReadGuestU16(a[1] + 2 * i));
                     if (x != y) return 1u;
                     if (x == 0) return 0u;
                 }
                 return 0u;
             })},
            {0x13670, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteWideText(a[0], ReadWideText(a[1]));
                 copies.push_back({a[0], uint32_t(ReadWideText(a[1]).size()) + 1});
                 return a[0];
             })},
            // wcsncpy (the rest of the n characters zeroed), then dst[n - 1] = 0.
            {0x135c0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const std::u16string s = ReadWideText(a[1]);
                 // With n = 4 and "Dock" the guest gets "Doc" and a terminator. All n characters
                 // are written even for a short text, so the record below keeps n, the full extent
                 // touched, not the text's length.
                 for (uint32_t i = 0; i < a[2]; ++i) WriteGuestU16(a[0] + 2 * i, i < s.size() ? s[i] : 0);
                 if (a[2] != 0) WriteGuestU16(a[0] + 2 * (a[2] - 1), 0);
                 copies.push_back({a[0], a[2]});
                 return a[0];
             })},
            {0x13690, Cdecl(1, [text_at](GuestContext*, const std::vector<uint32_t>& a) {
                 // Takes the leading number and stops at the first other character: "77x" gives
                 // 77, "" gives 0 and "-5" gives 0xFFFFFFFB.
                 return uint32_t(std::strtol(Narrow(text_at(a[0])).c_str(), nullptr, 10));
             })},
            // The counted strings: construct, copy, assign, append, destroy.
            {0x114a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The argument here is a plain text pointer, as in the assignment at 0x15770 and
                 // the append; the copy and the other assignment take the address of a counted
                 // string and so obey its count.
                 SetString(c->ecx, ReadWideText(a[0]));
                 return c->ecx;
             })},
            {0x1a7a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 SetString(c->ecx, StringAt(a[0]));
                 return c->ecx;
             })},
            {0x948f0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 SetString(c->ecx, StringAt(a[0]));
                 return c->ecx;
             })},
            {0x15770, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 SetString(c->ecx, ReadWideText(a[0]));
                 return c->ecx;
             })},
            {0x12080, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The old text is read by count, so appending "x" to an emptied string gives "x"
                 // with count 2 and none of the stale data.
                 SetString(c->ecx, StringAt(c->ecx) + ReadWideText(a[0]));
                 return c->ecx;
             })},
            {0x12000, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 destroyed.push_back(c->ecx);
                 // Zeroing all three words sets a destroyed string apart from an empty one, whose
                 // data pointer stays non-zero.
                 WriteWords(c->ecx, {0, 0, 0});
                 return c->eax;
             })},
            {0x327c0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // A deep copy: the new array and its strings get blocks of their own, so later
                 // changes to the source do not show through.
                 SetOptions(c->ecx, OptionsAt(a[0]));
                 return c->ecx;
             })},
            {0x122a0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 destroyed.push_back(c->ecx);
                 WriteWords(c->ecx, {0, 0, 0});
                 return c->eax;
             })},
            // The array growth: a new block of max elements, the old ones moved.
            {0x30330, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The caller must have raised count and max already, which is why only count - 1
                 // elements are moved. With count 3, max 8 and 12-byte elements the new block has
                 // 96 bytes and 24 are copied. A count of 0 would wrap round, so at least one
                 // element must have been added.
                 reallocs.push_back({ReadGuestU32(c->ecx + 4), ReadGuestU32(c->ecx + 8), a[0]});
                 const uint32_t block = AllocData(ReadGuestU32(c->ecx + 8) * a[0]);
                 for (uint32_t i = 0; i < (ReadGuestU32(c->ecx + 4) - 1) * a[0]; ++i)
                     WriteGuestU8(block + i, ReadGuestU8(ReadGuestU32(c->ecx) + i));
                 WriteGuestU32(c->ecx, block);
                 return c->eax;
             })},
            {0x11dc0, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t n = ReadGuestU32(a[0] + 4);
                 std::vector<uint8_t> old(12 * n);
                 for (uint32_t i = 0; i < 12 * n; ++i) old[i] = ReadGuestU8(ReadGuestU32(a[0]) + i);
                 const uint32_t block = AllocData(12 * (n + 1));
                 for (uint32_t i = 0; i < 12 * n; ++i) WriteGuestU8(block + i, old[i]);
                 WriteWords(a[0], {block, n + 1, n + 1});
                 (void)c;
                 // Returns the address of the new last element, which the caller still has to
                 // construct. With two elements before, the block has 36 bytes and the result is
                 // block + 24; addresses into the old block no longer belong to the array.
                 return block + 12 * n;
             })},
            // The formatted string: only the format's %d, read from guest memory.
            {0x31d70, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string f = ReadWideText(a[1]);
                 const size_t at = f.find(u"%d");
                 // Replaces the first %d only and prints the value as signed, so 7791 gives "7791"
                 // and 0xFFFFFFFF gives "-1".
                 if (at != std::u16string::npos) f.replace(at, 2, Wide(std::to_string(int32_t(a[2]))));
                 SetString(a[0], f);
                 return a[0];
             })},
            // The URL's destructor and assignment, member by member.
            {0x924a0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // Only records the address. The members stay readable afterwards, and their
                 // strings do not appear in destroyed.
                 url_destroys.push_back(c->ecx);
                 return c->eax;
             })},
            {0x98800, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 url_assigns.push_back({c->ecx, a[0]});
                 // The source is read completely before the target is written, so assigning a URL
                 // to itself keeps its value.
                 WriteUrl(c->ecx, ReadUrl(a[0]));
                 return c->ecx;
             })},
        });
    }

    // Expression and file are guest addresses, to be compared with those the image texts were
    // written to.
    struct Assert {
        uint32_t expression, file, line;
        bool operator==(const Assert&) const = default;
    };
    struct Log {
        uint32_t device, format;
        std::u16string text;
        bool operator==(const Log&) const = default;
    };
    struct CompareN {
        std::u16string a, b;
        uint32_t n;
    };
    // For the plain copy chars is the length plus the terminator, 5 for "Dock"; for the bounded
    // copy it is the limit passed in.
    struct CopyCall {
        uint32_t destination, chars;
    };
    // Count and max are taken as the guest left them before the call, so count already includes
    // the element being added.
    struct Realloc {
        uint32_t count, max, element;
        bool operator==(const Realloc&) const = default;
    };
    struct SectionRead {
        std::u16string section;
        uint32_t buffer, chars, file;
    };
    uint32_t config = 0;
    std::vector<char16_t> section_fill;
    std::vector<SectionRead> section_reads;
    std::vector<Assert> asserts;
    std::vector<Log> logs;
    std::vector<CompareN> compares_n;
    std::vector<CopyCall> copies;
    std::vector<Realloc> reallocs;
    // The first list mixes strings and string arrays in the order they were destroyed; an array
    // adds one entry, with none for its elements.
    std::vector<uint32_t> destroyed, url_destroys;
    // Pairs of target and source addresses.
    std::vector<std::pair<uint32_t, uint32_t>> url_assigns;
};
using TravelUrlFixture = TravelUrlFixtureOver<GuestFixture>;

}  // namespace travel_url_test
