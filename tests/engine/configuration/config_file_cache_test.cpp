// The configuration maps, the file writer and the configuration file cache, through the
// real strings, wide texts, hash, string pair map and formatting, against models kept in
// the test: a map model (a to z folded keys, chains newest first, buckets by the hash over
// a CRC table built here), a small parser of the file syntax, and the writer's text built
// from the formats. The file manager, loading and saving are fakes over host files.
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// Map routines. A map is five words: pairs, count, room, bucket array, bucket count. A pair starts
// with the index of the next pair in its bucket, then a three-word key at +4 and the value at +16.
// String pairs take 28 bytes, section pairs 36 (4 + 12 + a 20-byte string map) and file pairs 44
// (4 + 12 + a 28-byte file entry). A file entry is a section map followed by its dirty word at +20
// and its no-save word at +24. kFileSetWords is an entry in the middle of kFileSet.
constexpr uint32_t kSectionFind = 0xc74b0, kFileFind = 0xc7550, kSectionRehash = 0xc75f0, kFileRehash = 0xc76b0,
                   kStringPairsCopy = 0xc9b20, kStringMapCopy = 0xcbf90, kStringMapConstruct = 0xcce60,
                   kSectionPairsRemove = 0xcd860, kSectionAdd = 0xcd900, kSectionMapCopy = 0xcda70,
                   kSectionPairsAssign = 0xcdad0, kSectionMapDestroy = 0xcdb60, kSectionSet = 0xcdbd0,
                   kEntryConstruct = 0xce000, kFileAdd = 0xce0d0, kFilePairsRemove = 0xce180,
                   kFileSet = 0xce270, kFileSetWords = 0xce2fe, kFileRemove = 0xce320, kFilePairsDestroy = 0xce3b0;
// Loader, writer and cache routines. kLoadLineLoop lies inside kLoad, at the top of its line loop,
// and is entered directly by one test.
constexpr uint32_t kSave = 0xc8d10, kLoad = 0xcdc70, kLoadLineLoop = 0xcdd9a, kFindFile = 0xce420,
                   kFlush = 0xce600, kGetString = 0xce730, kGetSection = 0xce840, kSetString = 0xce940;
constexpr uint32_t kStringAdd = 0x977e0, kStringMapDestroy = 0x9b750;
// Address of the 256-word table the guest's hash reads. SetUp fills it with the same words the
// model's Hash uses, so guest and model agree on the buckets.
constexpr uint32_t kCrcTable = 0x2fa210;
// The whole-file load and save, both replaced by the fakes in InstallFileManager.
constexpr uint32_t kLoadFile = 0x31dc0, kSaveFile = 0x31ff0;

using Text16 = std::u16string;

char16_t Fold(char16_t c) { return (c >= 'a' && c <= 'z') ? static_cast<char16_t>(c - 32) : c; }
// Key equality as the maps have it: the same length, and the same characters once folded.
bool KeysMeet(const Text16& a, const Text16& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

// The file syntax as written down: sections in order, each with its pairs in order.
struct ModelSection {
    Text16 name;
    std::vector<std::pair<Text16, Text16>> pairs;
};
// Independent model of the loader. It splits the text at CR or LF, lets a [name] line choose or
// create the current section, and appends other lines that hold the separator as pairs. Pairs are
// never merged, so a key given twice stays twice, in file order.
std::vector<ModelSection> ReferenceParse(const Text16& text, const Text16& separator) {
    std::vector<ModelSection> sections;
    // -1 means no section has been chosen yet; pairs met before the first header are dropped.
    int current = -1;
    size_t i = 0;
    // Equality is allowed so that the turn at the end of the text still runs; empty text makes one
    // turn with an empty line and leaves through last.
    while (i <= text.size()) {
        while (i < text.size() && (text[i] == 13 || text[i] == 10)) ++i;
        size_t end = i;
        while (end < text.size() && text[end] != 13 && text[end] != 10 && text[end] != 0) ++end;
        const Text16 line = text.substr(i, end - i);
        // A zero character ends the whole text, not just the line.
        const bool last = end >= text.size() || text[end] == 0;
        // Two characters are enough, so [] names the section with the empty name. A line such as
        // [open lacks the closing bracket and is treated as a possible pair.
        if (line.size() >= 2 && line.front() == u'[' && line.back() == u']') {
            const Text16 name = line.substr(1, line.size() - 2);
            // A header whose name meets an earlier section's selects that section again, and its
            // later pairs are appended there. The first spelling of the name is kept.
            current = -1;
            for (size_t s = 0; s < sections.size(); ++s)
                if (KeysMeet(sections[s].name, name)) current = static_cast<int>(s);
            if (current < 0) {
                sections.push_back({name, {}});
                current = static_cast<int>(sections.size()) - 1;
            }
        } else if (current >= 0 && !line.empty()) {
            // The first separator splits the line: k3:v3:with:more gives the key k3 and the value
            // v3:with:more. Going on at at + 1 assumes a separator of one character.
            const size_t at = line.find(separator);
            if (at != Text16::npos) {
                Text16 value = line.substr(at + 1);
                // Quotes go only as a pair. The value "closed" loses both, while "open keeps its
                // one. A value that is a lone quote is its own front and back: pop_back empties
                // it, and the test before erase keeps that from touching an empty string.
                if (!value.empty() && value.front() == u'"' && value.back() == u'"') {
                    value.pop_back();
                    if (!value.empty()) value.erase(0, 1);
                }
                sections[current].pairs.push_back({line.substr(0, at), value});
            }
        }
        if (last) break;
        // Steps over one break character. For CR LF the LF is still there, and the skip at the top
        // of the next turn takes it.
        i = end + 1;
    }
    return sections;
}

// Holds the guest side of the tests (CRC table, format texts, file manager, fake load and save)
// and the helpers that build guest strings, maps, entries and caches or read them back into host
// values. Helpers that build something return its guest address.
struct ConfigFileCacheTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // Builds the CRC-32 table with the top bit first. For i = 1 the word starts as 0x01000000,
        // moves up seven times to 0x80000000, and the eighth step gives 0x04C11DB7. Each word goes
        // to the model's table and to guest memory.
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            table.push_back(c);
            WriteWords(kCrcTable + 4 * i, {c});
        }
        WriteWideText(0x2298a8, u"");
        WriteText(0x22aa70, "config buckets");
        WriteText(0x2298e0, "cfgmaps.cpp");
        WriteText(0x2298d4, "Index>=0");
        WriteText(0x2298c4, "Index<=Num");
        WriteText(0x2298ac, "Index+Count<=Num");
        // The formats the writer prints with. They differ from the [name] and key:value syntax the
        // loader reads, so saved text is compared with WriterText, which must spell the same three
        // formats, and is not loaded back.
        WriteWideText(0x24f28c, u"<<%s>>\r\n");
        // Six characters and the terminator take 14 of the 16 bytes before the text at 0x24f28c; a
        // longer format would run into it.
        WriteWideText(0x24f27c, u"%s~%s\n");  // 16 bytes of room
        WriteWideText(0x233f28, u"--end--\r\n");
        WriteWideText(0x23485c, u":");
        // The extension the cache appends to a short name, followed by the two alias names. A
        // request for an alias is answered with the cache's own second or default file name.
        WriteWideText(0x24f764, u".tcf");
        WriteWideText(0x231790, u"Second.tcf");
        // Eight characters and the terminator take 18 of the 24 bytes before the extension text at
        // 0x24f764.
        WriteWideText(0x24f74c, u"Dflt.tcf");  // 24 bytes of room
        // Names of the guarded routines. The guard test compares their addresses, and each text
        // holds its own address, so no two are alike.
        for (uint32_t name : {0x24f254u, 0x24f6fcu, 0x24f720u, 0x24f770u, 0x24f7a0u, 0x24f7d8u, 0x24f820u})
            WriteText(name, "guarded routine " + std::to_string(name));
        InstallFileManager();
    }

    // ---- guest values ----
    uint32_t Text(const Text16& s) {
        const uint32_t a = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(a, s);
        return a;
    }
    // Builds a three-word string: text pointer, count and room. The count includes the terminator,
    // so a key of two characters has the count 3.
    uint32_t KeyString(const Text16& s) {
        const uint32_t k = AllocData(12);
        if (s.empty())
            WriteWords(k, {0, 0, 0});  // an empty string holds no storage
        else
            WriteWords(k, {Text(s), static_cast<uint32_t>(s.size() + 1), static_cast<uint32_t>(s.size() + 1)});
        return k;
    }
    // A count of 0 means empty whatever the pointer holds, so the pointer is not followed; a test
    // below leaves a stale text behind such a count.
    Text16 StringAt(uint32_t s) { return ReadGuestU32(s + 4) == 0 ? u"" : ReadWideText(ReadGuestU32(s)); }
    uint32_t NewEntry() {
        const uint32_t e = AllocData(28);
        // Marker words in the raw memory show up if the constructor leaves a field unset.
        WriteWords(e, {0xEEEE0000, 0xEEEE0004, 0xEEEE0008, 0xEEEE000C, 0xEEEE0010, 0xEEEE0014, 0xEEEE0018});
        EXPECT_EQ(CallThiscall(kEntryConstruct, e), e);
        return e;
    }
    // A string pair map holding the given pairs.
    uint32_t NewStringMap(const std::vector<std::pair<Text16, Text16>>& pairs) {
        const uint32_t m = AllocData(20);
        CallThiscall(kStringMapConstruct, m);
        for (auto& [k, v] : pairs) CallThiscall(kStringAdd, m, {Text(k), Text(v)});
        return m;
    }
    // Reads the pairs in array order, which is the order they were added in: 28 bytes apart, key
    // at +4, value at +16.
    std::vector<std::pair<Text16, Text16>> StringPairs(uint32_t m) {
        std::vector<std::pair<Text16, Text16>> out;
        for (uint32_t i = 0; i < ReadGuestU32(m + 4); ++i)
            out.push_back({StringAt(ReadGuestU32(m) + 28 * i + 4), StringAt(ReadGuestU32(m) + 28 * i + 16)});
        return out;
    }
    // Reads an entry's sections in array order: 36 bytes apart, the name at +4 and the section's
    // own string map at +16.
    std::vector<ModelSection> Sections(uint32_t entry) {
        std::vector<ModelSection> out;
        for (uint32_t i = 0; i < ReadGuestU32(entry + 4); ++i) {
            const uint32_t pair = ReadGuestU32(entry) + 36 * i;
            out.push_back({StringAt(pair + 4), StringPairs(pair + 16)});
        }
        return out;
    }
    // Every chain of the map lists its bucket's pairs newest first, by the model's hash.
    void ExpectChains(uint32_t m, uint32_t pair_size, const std::vector<Text16>& keys, uint32_t bucket_count) {
        ASSERT_EQ(ReadGuestU32(m + 4), keys.size());
        // The count must be a power of two, since count - 1 is used as the mask that picks the
        // bucket.
        ASSERT_EQ(ReadGuestU32(m + 16), bucket_count);
        for (uint32_t b = 0; b < bucket_count; ++b) {
            std::vector<uint32_t> want, got;
            // Walking the keys from last to first gives the expected chain directly, as a new pair
            // goes to the head of its bucket.
            for (size_t i = keys.size(); i-- > 0;)
                if ((Hash(keys[i]) & (bucket_count - 1)) == b) want.push_back(static_cast<uint32_t>(i));
            // The chain starts in the bucket array and goes on through the first word of each pair
            // until 0xFFFFFFFF. The limit on got stops a chain that runs in a circle one entry
            // after the longest valid length, so the test fails instead of hanging.
            for (uint32_t i = ReadGuestU32(ReadGuestU32(m + 12) + 4 * b); i != 0xFFFFFFFFu && got.size() <= keys.size();
                 i = ReadGuestU32(ReadGuestU32(m) + pair_size * i))
                got.push_back(i);
            EXPECT_EQ(got, want) << "bucket " << b;
        }
    }
    std::vector<Text16> Keys(uint32_t m, uint32_t pair_size) {
        std::vector<Text16> out;
        for (uint32_t i = 0; i < ReadGuestU32(m + 4); ++i) out.push_back(StringAt(ReadGuestU32(m) + pair_size * i + 4));
        return out;
    }
    // Each character feeds two table steps, low byte first. For the key a the folded 0x41 gives h
    // = table[0x41], and the high byte 0 then gives (h >> 8) ^ table[h & 0xff].
    uint32_t Hash(const Text16& key) {
        uint32_t h = 0;
        for (char16_t ch : key) {
            // Folding before hashing puts keys that meet into the same bucket; without it a lookup
            // in another letter case would search the wrong chain.
            const uint32_t u = Fold(ch);
            h = (h >> 8) ^ table[(h ^ u) & 0xff];
            h = (h >> 8) ^ table[(h ^ (u >> 8)) & 0xff];
        }
        return h;
    }

    // ---- the file manager and the whole-file fakes ----
    // Slot 18 names the file for (name, mode) as "<mode>|name"; slot 2 gives the size of a
    // host file of that name, -1 when there is none.
    void InstallFileManager() {
        manager = AllocData(16);
        // Twenty slots, because slot 18 is the highest one planted below.
        const uint32_t vtable = AllocData(4 * 20);
        WriteGuestU32(manager, vtable);
        WriteGuestU32(0x2961a4, manager);
        WriteGuestU32(0x296198, 0xDE7C0198);
        // The size query logs the name it is asked for. A missing file gives 0xFFFFFFFF, while a
        // file that exists but is empty gives 0, so the two can be told apart.
        WriteGuestU32(vtable + 4 * 2, FakeAt(Stdcall(1, [this](GuestContext*, const Args& a) {
                          const std::string name = Narrow(ReadWideText(a[0]));
                          size_queries.push_back(name);
                          auto it = files.find(name);
                          return it == files.end() ? 0xFFFFFFFFu : static_cast<uint32_t>(it->second.size());
                      })));
        // Cfg.tcf asked for with mode 3 becomes 3|Cfg.tcf. The prefix shows in the keys of files
        // and in saves, so a test can see which mode a routine used.
        WriteGuestU32(vtable + 4 * 18, FakeAt(Stdcall(2, [this](GuestContext*, const Args& a) {
                          const Text16 name = std::u16string(1, static_cast<char16_t>(u'0' + a[1])) + u"|" +
                                              ReadWideText(a[0]);
                          return Text(name);
                      })));
        // Whole-file load into the string a[0]. A missing file returns 0; an empty one returns 1
        // and leaves the string as it was.
        Fake(kLoadFile, Cdecl(4, [this](GuestContext* c, const Args& a) {
            EXPECT_EQ(a[2], manager);
            EXPECT_EQ(a[3], 2u);
            auto it = files.find(Narrow(ReadWideText(a[1])));
            if (it == files.end()) return 0u;
            const std::string& bytes = it->second;
            Text16 text;
            // With the bytes FF FE in front the rest is read as UTF-16, low byte first, and an odd
            // last byte is dropped. Other files give one character for each byte; the step through
            // uint8_t keeps 0xC9 from becoming 0xFFC9 where char is signed.
            if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
                for (size_t i = 2; i + 1 < bytes.size(); i += 2)
                    text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
            } else {
                for (char c : bytes) text += static_cast<char16_t>(static_cast<uint8_t>(c));
            }
            if (!text.empty()) guest::CallThiscall(c, 0xFE00FFF4, 0x15770u, a[0], Text(text));
            return 1u;
        }));
        // Records the name and text of each save. An empty text returns 0 whatever save_result
        // says, which the writer test relies on for an entry without sections.
        Fake(kSaveFile, Cdecl(4, [this](GuestContext*, const Args& a) {
            EXPECT_EQ(a[2], manager);
            EXPECT_EQ(a[3], 0u);
            saves.push_back({ReadWideText(a[1]), StringAt(a[0])});
            return StringAt(a[0]).empty() ? 0u : save_result;
        }));
    }
    // Keeps the low byte of each character, which is enough for the ASCII file names used as keys
    // in files.
    static std::string Narrow(const Text16& s) {
        std::string out;
        for (char16_t c : s) out += static_cast<char>(c);
        return out;
    }
    // The cache: vtable, empty file map, default and second file names.
    uint32_t NewCache(const Text16& default_name, const Text16& second_name) {
        const uint32_t cache = AllocData(48);
        WriteGuestU32(cache, 0x24f858);
        // An empty map with a bucket count of 8; the rehash call then allocates the bucket array
        // for that count. The map must not be used between the two steps, as it has no buckets
        // yet.
        WriteWords(cache + 4, {0, 0, 0, 0, 8});
        CallThiscall(kFileRehash, cache + 4);
        // The three words of each string are copied as they are, so the cache shares the text
        // storage of these two temporary strings.
        const uint32_t d = KeyString(default_name), s = KeyString(second_name);
        for (int w = 0; w < 3; ++w) {
            WriteGuestU32(cache + 24 + 4 * w, ReadGuestU32(d + 4 * w));
            WriteGuestU32(cache + 36 + 4 * w, ReadGuestU32(s + 4 * w));
        }
        return cache;
    }
    std::vector<Text16> CachedNames(uint32_t cache) { return Keys(cache + 4, 44); }

    using Args = std::vector<uint32_t>;
    std::vector<uint32_t> table;
    uint32_t manager = 0;
    // Host files by the name the guest asks for, holding raw bytes. Text is loaded under a name
    // with a mode prefix and existence is asked for under the plain name, so a file the cache
    // should find and read needs both keys.
    std::map<std::string, std::string> files;
    std::vector<std::string> size_queries;
    std::vector<std::pair<Text16, Text16>> saves;  // (file name, text)
    // What the fake save returns for a text that is not empty; a test sets it to 0 to play a
    // failed write.
    uint32_t save_result = 1;
};


// ---- maps ----

TEST_F(ConfigFileCacheTest, FileMapSetsAddsAndRemovalsFollowTheModel) {
    // Keys of one or two of these ten characters meet often. The two letter cases of a and z must
    // fold together, the accented pair must not, and { and ` are the characters just outside a to
    // z.
    const Text16 letters[] = {u"a", u"A", u"b", u"Z", u"z", u"\u00c9", u"\u00e9", u"7", u"{", u"`"};
    // One expected file pair: the key as first spelled, the two words after the sections, and the
    // number of the operation that last wrote the entry.
    struct Model {
        Text16 key;
        uint32_t dirty, no_save, section_tag;
    };
    std::mt19937 rng(187);
    for (int round = 0; round < 3; ++round) {
        const uint32_t m = AllocData(20);
        WriteWords(m, {0, 0, 0, 0, 8});
        CallThiscall(kFileRehash, m);
        std::vector<Model> model;
        uint32_t buckets = 8;
        for (int op = 0; op < 120; ++op) {
            Text16 key;
            for (int n = 1 + rng() % 2; n > 0; --n) key += letters[rng() % 10];
            const int kind = rng() % 5;  // 0-2 set, 3 add, 4 remove
            if (kind == 4) {
                uint32_t removed = 0;
                // A removal takes out every pair whose key meets the given one. Going backwards
                // keeps the indices still to be visited valid after an erase.
                for (size_t i = model.size(); i-- > 0;)
                    if (KeysMeet(model[i].key, key)) {
                        model.erase(model.begin() + i);
                        ++removed;
                    }
                const uint32_t old_buckets = ReadGuestU32(m + 12);
                EXPECT_EQ(CallThiscall(kFileRemove, m, {Text(key)}), removed) << op;
                // After a removal the bucket count is halved while it is above twice the pairs
                // plus 8: 16 buckets with 3 pairs exceed 14 and become 8, and 8 buckets never
                // exceed the limit.
                if (removed != 0)
                    while (buckets > 2 * model.size() + 8) buckets /= 2;
                else
                    EXPECT_EQ(ReadGuestU32(m + 12), old_buckets) << "no rebuild without a removal";
                continue;
            }
            // The given entry: one section whose only pair carries a tag, and distinctive words.
            const uint32_t tag = 0x7A000000u + round * 0x1000 + op;
            const uint32_t given = NewEntry();
            // The single pair's value is the character 0x4000 + op, so the sections read back
            // later tell which operation stored them.
            CallThiscall(kSectionSet, given, {Text(u"S"), NewStringMap({{u"tag", Text16(1, static_cast<char16_t>(0x4000 + op))}})});
            // Different words in the two fields show that both are copied and not swapped.
            WriteWords(given + 20, {tag ^ 0x55, tag ^ 0xAA});
            // An index equal to the size means append. Add always appends, even beside a key that
            // meets; set first looks for the newest pair that meets and appends if there is none.
            size_t index = model.size();
            if (kind != 3)
                for (size_t i = model.size(); i-- > 0;)
                    if (KeysMeet(model[i].key, key)) {
                        index = i;
                        break;
                    }
            if (index == model.size()) {
                model.push_back({key, tag ^ 0x55, tag ^ 0xAA, static_cast<uint32_t>(op)});
                // The buckets double once the pairs exceed twice the buckets plus 8, so 8 buckets
                // last for 24 pairs and the 25th makes them 16.
                if (model.size() > 2 * buckets + 8) buckets *= 2;
            } else {
                // Set replaces the value but keeps the stored key, so the first spelling stays.
                model[index] = {model[index].key, tag ^ 0x55, tag ^ 0xAA, static_cast<uint32_t>(op)};
            }
            const uint32_t got = CallThiscall(kind == 3 ? kFileAdd : kFileSet, m, {Text(key), given});
            // The result points at the entry inside its pair. The pair array's address is read
            // after the call because an insertion can move the array.
            EXPECT_EQ(got, ReadGuestU32(m) + 44 * index + 16) << op;
            // The given entry is destroyed straight away. The checks after the loop still find its
            // contents, so the map must have made a copy of its own.
            CallThiscall(kSectionMapDestroy, given);
        }
        std::vector<Text16> keys;
        for (auto& e : model) keys.push_back(e.key);
        EXPECT_EQ(Keys(m, 44), keys);
        ExpectChains(m, 44, keys, buckets);
        for (size_t i = 0; i < model.size(); ++i) {
            const uint32_t entry = ReadGuestU32(m) + 44 * i + 16;
            EXPECT_EQ(ReadWords(entry + 20, 2), (std::vector<uint32_t>{model[i].dirty, model[i].no_save})) << i;
            const auto sections = Sections(entry);
            ASSERT_EQ(sections.size(), 1u);
            EXPECT_EQ(sections[0].pairs, (std::vector<std::pair<Text16, Text16>>{
                                             {u"tag", Text16(1, static_cast<char16_t>(0x4000 + model[i].section_tag))}}));
            // Find gives the newest pair of an equal key; a count-0 key string is the empty text.
            size_t newest = i;
            for (size_t j = model.size(); j-- > 0;)
                if (KeysMeet(model[j].key, model[i].key)) {
                    newest = j;
                    break;
                }
            const uint32_t found = CallThiscall(kFileFind, m, {KeyString(model[i].key)});
            EXPECT_EQ(found, ReadGuestU32(m) + 44 * newest + 16);
        }
        // The random keys have at most two characters, so this one cannot be among them.
        EXPECT_EQ(CallThiscall(kFileFind, m, {KeyString(u"never")}), 0u);
        CallThiscall(kFilePairsDestroy, m);
        EXPECT_EQ(ReadWords(m, 3), (std::vector<uint32_t>{0, 0, 0}));
    }
}

TEST_F(ConfigFileCacheTest, SectionMapsGrowCopyAndMatchKeysAsTheModel) {
    const uint32_t entry = NewEntry();
    // A new entry has 8 buckets, each holding the end mark, and both of its words are 0.
    EXPECT_EQ(ReadGuestU32(entry + 16), 8u);
    EXPECT_EQ(ReadWords(ReadGuestU32(entry + 12), 8), std::vector<uint32_t>(8, 0xFFFFFFFFu));
    EXPECT_EQ(ReadWords(entry + 20, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(CallThiscall(kSectionFind, entry, {KeyString(u"any")}), 0u);
    // 24 sections keep 8 buckets, the 25th doubles them.
    std::vector<Text16> keys;
    for (int i = 0; i < 25; ++i) {
        keys.push_back(u"sec" + Text16(1, static_cast<char16_t>(u'A' + i)));
        // Room grows by count + 3 x count / 8 + 32: 33 from the first pair.
        const uint32_t value = NewStringMap({{u"k", keys.back()}});
        const uint32_t got = CallThiscall(kSectionAdd, entry, {Text(keys.back()), value});
        EXPECT_EQ(got, ReadGuestU32(entry) + 36 * i + 16);
        EXPECT_EQ(StringPairs(got), StringPairs(value));
        EXPECT_NE(ReadGuestU32(got), ReadGuestU32(value)) << "pairs copied, not shared";
        EXPECT_EQ(ReadGuestU32(entry + 16), i < 24 ? 8u : 16u) << i;
    }
    EXPECT_EQ(ReadGuestU32(entry + 8), 33u);
    // Fifteen more sections go past the room of 33, so the pair array grows again, but stop at 40
    // = 2 x 16 + 8, the most that 16 buckets take.
    for (int i = 25; i < 40; ++i) {
        keys.push_back(u"more" + Text16(1, static_cast<char16_t>(u'A' + i)));
        CallThiscall(kSectionAdd, entry, {Text(keys.back()), NewStringMap({})});
    }
    // Adding the 34th pair sets the room anew: 34 + 12 + 32 = 78, with 34 x 3 / 8 rounded down to
    // 12.
    EXPECT_EQ(ReadGuestU32(entry + 8), 34u + 34 * 3 / 8 + 32);
    ExpectChains(entry, 36, keys, 16);
    // Keys differing in letter case meet; a count-0 key string is the empty text.
    const uint32_t found_upper = CallThiscall(kSectionFind, entry, {KeyString(u"SECq")});
    // Q is 16 letters after A, so SECq must find the section at index 16.
    EXPECT_EQ(found_upper, ReadGuestU32(entry) + 36 * 16 + 16);
    // The 41st section passes the limit of 40 and doubles the buckets to 32, the count that the
    // copy below has to show.
    CallThiscall(kSectionAdd, entry, {Text(u""), NewStringMap({})});
    const uint32_t emptied = KeyString(u"");
    WriteWords(emptied, {Text(u"stale"), 0, 6});  // storage kept, count 0
    const uint32_t found_empty = CallThiscall(kSectionFind, entry, {emptied});
    EXPECT_EQ(found_empty, ReadGuestU32(entry) + 36 * 40 + 16);
    // Set replaces a value in place: index, order and the copied bucket count.
    const uint32_t replacement = NewStringMap({{u"x", u"1"}, {u"y", u"2"}});
    // The count is raised by hand to 32, far more than two pairs need. Finding 32 in the stored
    // map shows that the count is copied from the source and not worked out from its pairs.
    WriteGuestU32(replacement + 16, 32);
    CallThiscall(0x38ae0, replacement);
    const uint32_t set = CallThiscall(kSectionSet, entry, {Text(u"SECC"), replacement});
    EXPECT_EQ(set, ReadGuestU32(entry) + 36 * 2 + 16);
    // The key keeps its stored spelling although the value was set under SECC.
    EXPECT_EQ(Keys(entry, 36)[2], u"secC");
    EXPECT_EQ(StringPairs(ReadGuestU32(entry) + 36 * 2 + 16), StringPairs(replacement));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(entry) + 36 * 2 + 32), 32u);
    // Copies share nothing: the copy of the whole map, then assignment of its pairs.
    const uint32_t copy = AllocData(20);
    CallThiscall(kSectionMapCopy, copy, {entry});
    EXPECT_EQ(Sections(copy).size(), 41u);
    EXPECT_EQ(ReadGuestU32(copy + 16), 32u);
    ExpectChains(copy, 36, Keys(entry, 36), 32);
    EXPECT_NE(ReadGuestU32(ReadGuestU32(copy) + 36 * 2 + 16), ReadGuestU32(ReadGuestU32(entry) + 36 * 2 + 16));
    // The target starts with a section of its own, which must have disappeared once the pairs are
    // assigned.
    const uint32_t other = NewEntry();
    CallThiscall(kSectionAdd, other, {Text(u"gone"), NewStringMap({{u"a", u"b"}})});
    EXPECT_EQ(CallThiscall(kSectionPairsAssign, other, {copy}), other);
    EXPECT_EQ(Keys(other, 36), Keys(entry, 36));
    EXPECT_EQ(ReadGuestU32(other + 8), 41u) << "emptied with room for the source's pairs, never grown";
    // Assigning a map's pairs to itself must change nothing; emptying the target before looking at
    // the source would lose all 41.
    EXPECT_EQ(CallThiscall(kSectionPairsAssign, other, {other}), other);
    EXPECT_EQ(Keys(other, 36).size(), 41u);
    CallThiscall(kSectionMapDestroy, copy);
    // Destroying the whole map clears all five words, bucket array included. kFilePairsDestroy,
    // used in other tests, clears just the three pair words.
    EXPECT_EQ(ReadWords(copy, 5), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
}

TEST_F(ConfigFileCacheTest, StringMapConstructorsCopyPairsAndBuckets) {
    const uint32_t m = AllocData(20);
    // Marker words in place of zeroes, so a field the constructor forgets shows.
    WriteWords(m, {0xDD00, 0xDD04, 0xDD08, 0xDD0C, 0xDD10});
    EXPECT_EQ(CallThiscall(kStringMapConstruct, m), m);
    EXPECT_EQ(ReadWords(m, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadWords(ReadGuestU32(m + 12), 8), std::vector<uint32_t>(8, 0xFFFFFFFFu));
    std::vector<Text16> keys;
    // Thirty different keys, a0 to z0 and then a1 to d1: more than the 24 that 8 buckets take, so
    // the source and its copy both have 16.
    for (int i = 0; i < 30; ++i) {
        keys.push_back(Text16(1, static_cast<char16_t>(u'a' + i % 26)) + Text16(1, static_cast<char16_t>(u'0' + i / 26)));
        CallThiscall(kStringAdd, m, {Text(keys.back()), Text(u"v" + keys.back())});
    }
    const uint32_t copy = AllocData(20);
    EXPECT_EQ(CallThiscall(kStringMapCopy, copy, {m}), copy);
    EXPECT_EQ(StringPairs(copy), StringPairs(m));
    ExpectChains(copy, 28, keys, 16);
    // The pairs alone make a three-word array, so this copy has no buckets.
    const uint32_t pairs = AllocData(12);
    EXPECT_EQ(CallThiscall(kStringPairsCopy, pairs, {m}), pairs);
    EXPECT_EQ(ReadGuestU32(pairs + 4), 30u);
    EXPECT_EQ(ReadGuestU32(pairs + 8), 30u) << "exact room, never grown";
    EXPECT_NE(ReadGuestU32(pairs), ReadGuestU32(m));
}

TEST_F(ConfigFileCacheTest, RemovalByKeyShrinksBucketsAndKeepsOrder) {
    const uint32_t m = AllocData(20);
    WriteWords(m, {0, 0, 0, 0, 8});
    CallThiscall(kFileRehash, m);
    const std::vector<Text16> five = {u"one", u"two", u"three", u"four", u"five"};
    for (auto& k : five) CallThiscall(kFileAdd, m, {Text(k), NewEntry()});
    // TWO and Four are stored as two and four: removal folds letter case, and the three pairs left
    // close up without changing their order.
    EXPECT_EQ(CallThiscall(kFileRemove, m, {Text(u"TWO")}), 1u);
    EXPECT_EQ(CallThiscall(kFileRemove, m, {Text(u"Four")}), 1u);
    EXPECT_EQ(Keys(m, 44), (std::vector<Text16>{u"one", u"three", u"five"}));
    ExpectChains(m, 44, Keys(m, 44), 8);
    // One pair in 16 buckets: its removal leaves 8, rebuilt and empty.
    const uint32_t single = AllocData(20);
    WriteWords(single, {0, 0, 0, 0, 16});
    CallThiscall(kFileRehash, single);
    CallThiscall(kFileAdd, single, {Text(u"only"), NewEntry()});
    // The number of allocator calls shows whether a rebuild took place; a removal that finds
    // nothing must leave both that number and the bucket array as they were.
    const size_t calls = allocator_calls.size();
    const uint32_t buckets = ReadGuestU32(single + 12);
    EXPECT_EQ(CallThiscall(kFileRemove, single, {Text(u"other")}), 0u);
    EXPECT_EQ(allocator_calls.size(), calls);
    EXPECT_EQ(ReadGuestU32(single + 12), buckets);
    EXPECT_EQ(CallThiscall(kFileRemove, single, {Text(u"ONLY")}), 1u);
    EXPECT_EQ(ReadGuestU32(single + 16), 8u);
    EXPECT_EQ(ReadWords(ReadGuestU32(single + 12), 8), std::vector<uint32_t>(8, 0xFFFFFFFFu));
}

TEST_F(ConfigFileCacheTest, RunRemovalChecksItsRange) {
    // lines lists the reports expected from an array of five pairs: 501 for a negative index, 502
    // for an index above the count, 503 for index + count above the count. The case 6, 0 gives 502
    // and 503, while 5, 0 is the allowed empty run at the end.
    struct Case {
        uint32_t index, count;
        std::vector<uint32_t> lines;
    };
    // 7, -2 after its report destroys no pair and moves 0 bytes: it goes on.
    const Case cases[] = {{5, 0, {}},           {0, 5, {}}, {0xFFFFFFFF, 0, {501}}, {6, 0, {502, 503}},
                          {7, 0xFFFFFFFE, {502}}, {1, 2, {}}};
    for (const Case& c : cases) {
        const uint32_t entry = NewEntry();
        for (int i = 0; i < 5; ++i)
            CallThiscall(kSectionAdd, entry, {Text(Text16(1, static_cast<char16_t>(u'p' + i))), NewStringMap({})});
        // Cleared after the array is built, so that the list holds the reports of the removal
        // alone.
        asserts.clear();
        CallThiscall(kSectionPairsRemove, entry, {c.index, c.count});
        std::vector<uint32_t> lines;
        for (auto& a : asserts) {
            // The recorder takes in reports from other routines as well; those that do not carry
            // the configuration maps' source name are passed over.
            if (a.args[1] != 0x2298e0) continue;
            lines.push_back(a.args[2]);
            const uint32_t expression = a.args[2] == 501 ? 0x2298d4 : a.args[2] == 502 ? 0x2298c4 : 0x2298ac;
            EXPECT_EQ(a.args[0], expression);
        }
        EXPECT_EQ(lines, c.lines) << c.index << " " << c.count;
        // Removing two pairs from index 1 takes out q and r, and s and t move up behind p.
        if (c.index == 1) {
            EXPECT_EQ(Keys(entry, 36), (std::vector<Text16>{u"p", u"s", u"t"}));
        } else if (c.index == 0) {
            EXPECT_EQ(ReadGuestU32(entry + 4), 0u);
        } else if (c.index == 5) {
            EXPECT_EQ(ReadGuestU32(entry + 4), 5u);
        }
    }
    // The file pairs' removal reports through the same texts.
    const uint32_t m = AllocData(20);
    WriteWords(m, {0, 0, 0, 0, 8});
    CallThiscall(kFileRehash, m);
    asserts.clear();
    // In an empty map index 1 is above the count and 1 + 0 is too, so both reports come, in that
    // order.
    CallThiscall(kFilePairsRemove, m, {1, 0});
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x2298ac, 0x2298e0, 503}));
}

// When a report returns, a run that would destroy pairs or move bytes outside the array
// stops the program before any pair is destroyed.
TEST_F(ConfigFileCacheTest, RunRemovalOutsideTheArrayStops) {
    // EXPECT_DEATH runs its statement in a child process, so reports recorded there never reach
    // this one. They are printed instead, and the test matches them in the child's error output.
    FakeAssertionsPrinted(kAssertFail);
    struct Case {
        uint32_t routine, index, count;
        const char* output;
    };
    // With five pairs, index 4 with count 2 ends at 6 and breaks the last condition alone. Index
    // -1 with count 1 ends at 0, so it breaks the first alone. The empty file map fails at 0 + 1 >
    // 0.
    const Case cases[] = {{kSectionPairsRemove, 0xFFFFFFFF, 1, "assertion 501\n"},
                          {kSectionPairsRemove, 6, 1, "assertion 502\nassertion 503\n"},
                          {kSectionPairsRemove, 4, 2, "assertion 503\n"},
                          {kFilePairsRemove, 0, 1, "assertion 503\n"}};
    for (const Case& c : cases) {
        uint32_t array;
        if (c.routine == kSectionPairsRemove) {
            array = NewEntry();
            for (int i = 0; i < 5; ++i)
                CallThiscall(kSectionAdd, array, {Text(Text16(1, static_cast<char16_t>(u'p' + i))), NewStringMap({})});
        } else {
            array = AllocData(20);
            WriteWords(array, {0, 0, 0, 0, 8});
            CallThiscall(kFileRehash, array);
        }
        EXPECT_DEATH(CallThiscall(c.routine, array, {c.index, c.count}),
                     std::string(c.output) + ".*the run lies outside the array")
            << c.index << " " << c.count;
    }
}

TEST_F(ConfigFileCacheTest, RemovalsAndDestructionFreeWhatTheyOwn) {
    // Three cached copies of one entry (two sections with pairs each); a section removed by
    // run, a file removed by key, then the file pairs destroyed: every block the copies
    // took is freed again, and only the map's own bucket array stays.
    const uint32_t source = NewEntry();
    CallThiscall(kSectionAdd, source, {Text(u"Video"), NewStringMap({{u"w", u"640"}, {u"h", u"480"}})});
    CallThiscall(kSectionAdd, source, {Text(u"Sound"), NewStringMap({{u"vol", u"7"}})});
    // Taken after the source entry is complete, so the source's own blocks count as already there
    // and just the blocks of the copies have to disappear.
    const std::map<uint32_t, uint32_t> before = heap_blocks;
    const uint32_t m = AllocData(20);
    WriteWords(m, {0, 0, 0, 0, 8});
    CallThiscall(kFileRehash, m);
    for (const Text16 name : {u"a.tcf", u"b.tcf", u"c.tcf"}) CallThiscall(kFileAdd, m, {Text(name), source});
    // Works directly on the first cached entry, which lies at +16 of the first pair, and takes out
    // its section Video.
    CallThiscall(kSectionPairsRemove, ReadGuestU32(m) + 16, {0, 1});
    EXPECT_EQ(Keys(ReadGuestU32(m) + 16, 36), std::vector<Text16>{u"Sound"});
    EXPECT_EQ(CallThiscall(kFileRemove, m, {Text(u"B.TCF")}), 1u);
    CallThiscall(kFilePairsDestroy, m);
    EXPECT_EQ(ReadWords(m, 3), (std::vector<uint32_t>{0, 0, 0}));
    std::map<uint32_t, uint32_t> want = before;
    // Destroying the pairs keeps the bucket array: 8 words, 32 bytes.
    want[ReadGuestU32(m + 12)] = 4 * 8;
    EXPECT_EQ(heap_blocks, want);
}

TEST_F(ConfigFileCacheTest, AddWithoutPairStorageStopsTheProgram) {
    // Room counted (max 4) but no storage: the new pair would lie at address 0.
    for (uint32_t add : {kSectionAdd, kFileAdd}) {
        const uint32_t m = AllocData(20);
        // With room 4 and count 0 the add sees no need to allocate, so the missing pair storage is
        // noticed only when the new pair is to be written. The rehash gives the map real buckets,
        // which leaves the storage as the one thing missing.
        WriteWords(m, {0, 0, 4, 0, 8});
        CallThiscall(add == kSectionAdd ? kSectionRehash : kFileRehash, m);
        const uint32_t value = add == kSectionAdd ? NewStringMap({}) : NewEntry();
        char expected[80];
        // The message starts with the address of the add routine, so each of the two must report
        // under its own.
        std::snprintf(expected, sizeof expected, "%08X cannot go on: configuration map pair storage missing", add);
        EXPECT_DEATH(CallThiscall(add, m, {Text(u"k"), value}), expected);
    }
}

// A rebuild the allocator gives no bucket array would fill its buckets at address 0.
TEST_F(ConfigFileCacheTest, RehashWithoutABucketArrayStopsTheProgram) {
    // The word at 0x2961a0 points to the allocator, whose first vtable slot is the allocation. It
    // is replaced with one that returns 0.
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    WriteWords(ReadGuestU32(allocator), {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    for (uint32_t rehash : {kSectionRehash, kFileRehash}) {
        const uint32_t m = AllocData(20);
        WriteWords(m, {0, 0, 0, 0, 8});
        char expected[80];
        std::snprintf(expected, sizeof expected, "%08X cannot go on: the map's bucket array could not be allocated", rehash);
        EXPECT_DEATH(CallThiscall(rehash, m), expected);
    }
}

TEST_F(ConfigFileCacheTest, FileMapSetJoinedAtTheWordCopy) {
    // Entered after the stored entry's sections were rebuilt: esi = the stored pair, the
    // given entry at [esp+0x18] after the four saved registers.
    const uint32_t m = AllocData(20);
    WriteWords(m, {0, 0, 0, 0, 8});
    CallThiscall(kFileRehash, m);
    CallThiscall(kFileAdd, m, {Text(u"cfg"), NewEntry()});
    const uint32_t given = NewEntry();
    WriteWords(given + 20, {0x5EED0014, 0x5EED0018});
    // Builds the stack as the routine's own start would have left it: arguments and return
    // address, then four saved registers. 16 bytes of registers, 4 of return address and 4 of the
    // first argument put the given entry at [esp+0x18].
    PrepareCall({Text(u"cfg"), given});
    const uint32_t top = ctx.esp;
    for (uint32_t r : {0xB0B0B0B0u, 0xB1B1B1B1u, 0xB2B2B2B2u, 0xB3B3B3B3u}) guest::Push(&ctx, r);
    const uint32_t pair = ReadGuestU32(m);
    ctx.esi = pair;
    // The other registers hold junk, so the code from the join on must get what it needs from esi
    // and the stack.
    ctx.ecx = ctx.edi = ctx.ebx = ctx.ebp = 0xBAD0BAD0;
    LookupGuestFunction(kFileSetWords)(&ctx);
    EXPECT_EQ(ctx.eax, pair + 16);
    // The entry lies at pair + 16, so its words at +20 and +24 are at pair + 36 and pair + 40.
    EXPECT_EQ(ReadWords(pair + 36, 2), (std::vector<uint32_t>{0x5EED0014, 0x5EED0018}));
    // The return takes off its address (4) and the two arguments (8), so the callee cleans the
    // stack.
    EXPECT_EQ(ctx.esp, top + 4 + 8);
    // ebx was pushed first and edi last, so the first and last pushed values must come back in
    // them.
    EXPECT_EQ(ctx.ebx, 0xB0B0B0B0u);
    EXPECT_EQ(ctx.edi, 0xB3B3B3B3u);
}


// An exception passing a constructor destroys the members it has already built: at the
// first bucket allocation, the unwind actions open, innermost first.
TEST_F(ConfigFileCacheTest, ConstructorsDestroyWhatTheyBuiltWhenAnExceptionPasses) {
    using Actions = std::vector<std::pair<uint32_t, uint32_t>>;  // (routine, object)
    // The real allocation is kept, so the replacement can pass calls on while it is not armed.
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    const uint32_t allocate = ReadGuestU32(vtable);
    // Set just before a build and cleared by the allocation that throws, so one allocation fails
    // and later ones work normally.
    bool armed = false;
    Actions open;
    WriteGuestU32(vtable, FakeAt([&](GuestContext* c) {
                      if (!armed) return LookupGuestFunction(allocate)(c);
                      armed = false;
                      // Walks the guest's exception registrations from the newest to the end mark
                      // 0xFFFFFFFF. Records of the host's unwind actions hold the destroying
                      // routine at +8 and its object at +12, so the list comes out innermost
                      // first.
                      for (uint32_t reg = ReadGuestU32(kpcr); reg != 0xFFFFFFFF; reg = ReadGuestU32(reg))
                          if (ReadGuestU32(reg + 4) == kHostUnwindActionHandler)
                              open.push_back({ReadGuestU32(reg + 8), ReadGuestU32(reg + 12)});
                      throw GuestThrowReachedHost{0, 0, 0};
                  }));
    constexpr uint32_t kPairsDestroy = 0x99950, kSectionPairsDestroy = 0xcd9b0, kKeyDestroy = 0x12000;
    // The source objects are built before anything is armed; their own allocations must not throw.
    const uint32_t strings = NewStringMap({{u"a", u"b"}});
    const uint32_t no_sections = NewEntry();
    const uint32_t sections = NewEntry();
    CallThiscall(kSectionAdd, sections, {Text(u"S"), NewStringMap({{u"k", u"v"}})});
    struct Row {
        const char* what;
        // actions is a function because the expected objects are members of the memory that build
        // receives, and its address is known only inside the loop.
        std::function<void(uint32_t)> build;       // on the object's memory
        std::function<Actions(uint32_t)> actions;  // of the object built
    };
    // Binds a routine and its arguments for a later call. They are copied into a vector because an
    // initializer_list does not keep its elements alive once the call that took it has ended.
    auto call = [&](uint32_t routine, std::initializer_list<uint32_t> args) {
        return [this, routine, args = std::vector<uint32_t>(args)](uint32_t object) {
            if (args.empty()) CallThiscall(routine, object);
            else if (args.size() == 1) CallThiscall(routine, object, {args[0]});
            else CallThiscall(routine, object, {args[0], args[1]});
        };
    };
    // In the pair rows the key at p + 4 is built before the value at p + 16, so the value's pairs
    // are destroyed first and the key second.
    const Row rows[] = {
        {"string map", call(kStringMapConstruct, {}), [&](uint32_t m) { return Actions{{kPairsDestroy, m}}; }},
        {"string map copy", call(kStringMapCopy, {strings}), [&](uint32_t m) { return Actions{{kPairsDestroy, m}}; }},
        {"section map copy", call(kSectionMapCopy, {no_sections}),
         [&](uint32_t m) { return Actions{{kSectionPairsDestroy, m}}; }},
        {"file entry", call(kEntryConstruct, {}), [&](uint32_t e) { return Actions{{kSectionPairsDestroy, e}}; }},
        {"section pair", call(0xcd800, {Text(u"key"), strings}),
         [&](uint32_t p) { return Actions{{kPairsDestroy, p + 16}, {kKeyDestroy, p + 4}}; }},
        {"section pair copy", call(0xcd5c0, {ReadGuestU32(sections)}),
         [&](uint32_t p) { return Actions{{kPairsDestroy, p + 16}, {kKeyDestroy, p + 4}}; }},
        {"file pair", call(0xce060, {Text(u"file"), no_sections}),
         [&](uint32_t p) { return Actions{{kSectionPairsDestroy, p + 16}, {kKeyDestroy, p + 4}}; }},
        {"section pairs copy", call(0xcd620, {sections}), [&](uint32_t a) {
             // The new pair lies in the array's own storage, so its address is read from the array
             // after the failed build. The array itself is the outermost action and comes last.
             const uint32_t pair = ReadGuestU32(a);
             return Actions{{kPairsDestroy, pair + 16}, {kKeyDestroy, pair + 4}, {kSectionPairsDestroy, a}};
         }},
    };
    const uint32_t chain = ReadGuestU32(kpcr);
    for (const Row& row : rows) {
        // 44 bytes are enough for the largest object in the rows, the file pair.
        const uint32_t object = AllocData(44);
        open.clear();
        armed = true;
        EXPECT_THROW(row.build(object), GuestThrowReachedHost) << row.what;
        // The host exception leaves the guest frames without removing their registrations, so the
        // chain is put back by hand before the next row.
        WriteGuestU32(kpcr, chain);
        EXPECT_EQ(open, row.actions(object)) << row.what;
    }
}

// ---- the parser ----

std::string Utf16File(const Text16& text) {
    // The mark FF FE and then each character low byte first, which is the form the fake load
    // recognises.
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xff);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

TEST_F(ConfigFileCacheTest, LoadParsesFilesAsTheSyntaxSays) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // No results are listed here; ReferenceParse works them out from the same bytes. In the case
    // of the section chosen again, [a] returns to A, which ends with k:1, K:3 and k:4, while B
    // keeps its single pair.
    const Case cases[] = {
        {"lines before the first header, no separator", "early:1\r\n[Main]\r\nnoseparator\r\nk:v\r\n"},
        {"empty name, blanks, a [ without ]", "[]\nk:v\n[ spaced name ]\n[open\n[open:x\nk2:v2"},
        {"quotes: lone, unclosed, closed, inner", "[Q]\na:\"\nb:\"open\nc:\"closed\"\nd:x\"y\"\ne:\"\"\n"},
        {"duplicates and a section chosen again", "[A]\nk:1\n[B]\nk:2\n[a]\nK:3\nk:4\n"},
        {"CR, LF, CR LF, runs, no final break", "\r\n\r\n[S]\rk1:v1\nk2:v2\r\n\r\n\n\rk3:v3:with:more"},
        {"separator at the start and the end", "[S]\n:empty key\nempty value:\n::\n"},
        {"8-bit characters", "[\xC9t\xE9]\ncl\xE9:\xFF\xFE-\n"},
        {"empty file", ""},
        {"only line breaks", "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        // The loader asks for the mode-3 name, so that is the key the bytes are stored under.
        files = {{"3|Cfg.tcf", c.bytes}};
        const uint32_t entry = NewEntry();
        // A marker in the dirty word shows that loading leaves it alone.
        WriteGuestU32(entry + 20, 0xD1D1D1D1);
        CallThiscall(kLoad, entry, {Text(u"Cfg.tcf")});
        Text16 text;
        // Widened through uint8_t just as in the fake load; otherwise the 8-bit case would compare
        // different characters.
        for (char ch : c.bytes) text += static_cast<char16_t>(static_cast<uint8_t>(ch));
        const auto want = ReferenceParse(text, u":");
        const auto got = Sections(entry);
        ASSERT_EQ(got.size(), want.size()) << c.what;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].name, want[i].name) << c.what;
            EXPECT_EQ(got[i].pairs, want[i].pairs) << c.what << " section " << i;
        }
        EXPECT_EQ(ReadGuestU32(entry + 20), 0xD1D1D1D1u) << "the dirty word is left alone";
        ExpectChains(entry, 36, Keys(entry, 36), 8);
    }
    // UTF-16 with its mark, read from the mode-0 name when the mode-3 file is empty.
    const Text16 wide = u"[\u0416\u4E2D]\r\n\u0100:\u20AC\"\r\nlast:\"\u30C6\"";
    // The mode-3 file exists but gives no text, and the loader then turns to the mode-0 name.
    files = {{"3|W.tcf", ""}, {"0|W.tcf", Utf16File(wide)}};
    const uint32_t entry = NewEntry();
    CallThiscall(kLoad, entry, {Text(u"W.tcf")});
    const auto sections = Sections(entry);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].name, u"\u0416\u4E2D");
    EXPECT_EQ(sections[0].pairs, (std::vector<std::pair<Text16, Text16>>{{u"\u0100", u"\u20AC\""}, {u"last", u"\u30C6"}}));
    // Loading again empties the entry first; a file that cannot be read leaves it empty.
    files.clear();
    CallThiscall(kLoad, entry, {Text(u"W.tcf")});
    EXPECT_EQ(ReadWords(entry + 4, 2), (std::vector<uint32_t>{0, 0})) << "emptied with no room";
    EXPECT_EQ(ReadGuestU32(entry + 16), 8u);
}

TEST_F(ConfigFileCacheTest, LoadJoinedAtTheLineLoop) {
    // Entered at the top of the line loop: esi = the entry, edi = the cursor, ebp = the
    // current section; the frame holds the loaded text string, the host guard and the
    // four saved registers below the name argument.
    const uint32_t entry = NewEntry();
    const uint32_t section = CallThiscall(kSectionSet, entry, {Text(u"Cur"), NewStringMap({})});
    const uint32_t loaded = AllocData(12);
    CallThiscall(0x114a0, loaded, {Text(u"\r\nx:1\n[N]\ny:2")});
    const uint32_t text = ReadGuestU32(loaded);
    PrepareCall({Text(u"ignored")});
    const uint32_t top = ctx.esp;
    // Rebuilds the frame from the top down: the four saved registers, 48 bytes of locals with the
    // loaded string in the lowest three words, then the host guard.
    for (uint32_t r : {0xC0C0C0C0u, 0xC1C1C1C1u, 0xC2C2C2C2u, 0xC3C3C3C3u}) guest::Push(&ctx, r);
    ctx.esp -= 48;
    for (uint32_t w = 0; w < 12; w += 4) WriteGuestU32(ctx.esp + w, ReadGuestU32(loaded + w));
    guest::HostGuardEnter(&ctx, 0x24f6fc);
    ctx.esi = entry;
    // The cursor points at the line breaks in front of x:1, so the loop has to skip them first.
    ctx.edi = text;
    ctx.ebp = section;
    ctx.eax = ctx.ebx = ctx.ecx = ctx.edx = 0xBAD1BAD1;
    LookupGuestFunction(kLoadLineLoop)(&ctx);
    // The return address and the one argument are gone, and the registers below must hold the
    // values pushed at the start.
    EXPECT_EQ(ctx.esp, top + 4 + 4);
    EXPECT_EQ(ctx.ebx, 0xC0C0C0C0u);
    EXPECT_EQ(ctx.ebp, 0xC3C3C3C3u);
    const auto sections = Sections(entry);
    // x:1 comes before a header and lands in Cur, the section handed over in ebp; y:2 follows [N]
    // and lands there.
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].pairs, (std::vector<std::pair<Text16, Text16>>{{u"x", u"1"}}));
    EXPECT_EQ(sections[1].name, u"N");
    EXPECT_EQ(sections[1].pairs, (std::vector<std::pair<Text16, Text16>>{{u"y", u"2"}}));
}

// ---- the writer ----

Text16 WriterText(const std::vector<ModelSection>& sections) {
    // Builds the expected text with the formats planted in SetUp: a header line, one line for each
    // pair and an end line. A section without pairs still gets its header and end.
    Text16 out;
    for (auto& s : sections) {
        out += u"<<" + s.name + u">>\r\n";
        for (auto& [k, v] : s.pairs) out += k + u"~" + v + u"\n";
        out += u"--end--\r\n";
    }
    return out;
}

TEST_F(ConfigFileCacheTest, SaveWritesSectionsAndPairsInPairOrder) {
    // The file gives three sections: Zed with b, a and the later c, the one with the empty name,
    // and Alpha with an empty key and an empty value. Neither sections nor pairs are in
    // alphabetical order, so a writer that sorted them would fail.
    files = {{"3|Out.tcf", "[Zed]\nb:2\na:1\n[]\n[Alpha]\n:nokey\nk:\n[zed]\nc:3\n"}};
    const uint32_t entry = NewEntry();
    CallThiscall(kLoad, entry, {Text(u"Out.tcf")});
    const auto sections = Sections(entry);
    ASSERT_EQ(sections.size(), 3u);
    // Clean, or dirty but never to be saved: 1 and nothing written.
    EXPECT_EQ(CallThiscall(kSave, entry, {Text(u"Out.tcf")}), 1u);
    // Dirty and marked as never to be saved: the call reports success, and both words keep their
    // values.
    WriteWords(entry + 20, {7, 0x0405});
    EXPECT_EQ(CallThiscall(kSave, entry, {Text(u"Out.tcf")}), 1u);
    EXPECT_EQ(ReadWords(entry + 20, 2), (std::vector<uint32_t>{7, 0x0405}));
    EXPECT_TRUE(saves.empty());
    // Dirty: the whole text to the name for mode 3, the entry clean.
    WriteWords(entry + 20, {7, 0});
    EXPECT_EQ(CallThiscall(kSave, entry, {Text(u"Out.tcf")}), 1u);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].first, u"3|Out.tcf");
    EXPECT_EQ(saves[0].second, WriterText(sections));
    EXPECT_EQ(ReadGuestU32(entry + 20), 0u);
    // A failed write leaves it clean too.
    save_result = 0;
    WriteGuestU32(entry + 20, 1);
    EXPECT_EQ(CallThiscall(kSave, entry, {Text(u"Out.tcf")}), 0u);
    EXPECT_EQ(ReadGuestU32(entry + 20), 0u);
    // An entry without sections hands over an empty text: 0, clean.
    save_result = 1;
    const uint32_t empty = NewEntry();
    WriteGuestU32(empty + 20, 1);
    EXPECT_EQ(CallThiscall(kSave, empty, {Text(u"E")}), 0u);
    EXPECT_EQ(saves.back(), (std::pair<Text16, Text16>{u"3|E", u""}));
    EXPECT_EQ(ReadGuestU32(empty + 20), 0u);
}

// ---- the cache ----

TEST_F(ConfigFileCacheTest, FindFileAppliesTheExtensionAndAliasRules) {
    struct Case {
        Text16 name;
        Text16 key;
    };
    // The extension goes on unless the name is longer than four characters and has its dot fourth
    // or fifth from the end: a.bcd and nam.abcd stay, while ab.cd, na.abcde and .abc gain .tcf.
    // Aliases are compared after that and without regard to letter case, so Second becomes
    // Second.tcf and then Other.cfg.
    const Case cases[] = {
        {u"abcd", u"abcd.tcf"},          {u"a.cd", u"a.cd.tcf"},        {u"ab.cd", u"ab.cd.tcf"},       {u"a.bcd", u"a.bcd"},
        {u"name.txt", u"name.txt"},      {u"nam.abcd", u"nam.abcd"},    {u"na.abcde", u"na.abcde.tcf"},
        {u"Second", u"Other.cfg"},       {u"DFLT", u"Game.ini"},    {u"Second.TCF", u"Other.cfg"},
        {u"x", u"x.tcf"},                {u".abc", u".abc.tcf"},
    };
    for (const Case& c : cases) {
        // A new cache for each case, so that the list of cached names holds this case's key alone.
        const uint32_t cache = NewCache(u"Game.ini", u"Other.cfg");
        const uint32_t entry = CallThiscall(kFindFile, cache, {Text(c.name), 1});
        EXPECT_EQ(CachedNames(cache), std::vector<Text16>{c.key}) << Narrow(c.name);
        EXPECT_EQ(entry, ReadGuestU32(cache + 4) + 16);
    }
    // No name is the default file name, the same entry as its alias.
    const uint32_t cache = NewCache(u"Game.ini", u"Other.cfg");
    const uint32_t first = CallThiscall(kFindFile, cache, {0, 1});
    // Creation is off here, yet the entry is found because it is already cached; no file of that
    // name exists.
    EXPECT_EQ(CallThiscall(kFindFile, cache, {Text(u"dflt"), 0}), first);
    EXPECT_EQ(CachedNames(cache), std::vector<Text16>{u"Game.ini"});
    // An empty default name gets the extension like any short name.
    const uint32_t unnamed = NewCache(u"", u"");
    CallThiscall(kFindFile, unnamed, {0, 1});
    EXPECT_EQ(CachedNames(unnamed), std::vector<Text16>{u".tcf"});
}

TEST_F(ConfigFileCacheTest, FindFileCachesOnlyWhatExistsOrMayBeMade) {
    const uint32_t cache = NewCache(u"Game.ini", u"Other.cfg");
    EXPECT_EQ(CallThiscall(kFindFile, cache, {Text(u"Missing"), 0}), 0u);
    // Existence is asked for under the name with its extension but without a mode prefix.
    EXPECT_EQ(size_queries, std::vector<std::string>{"Missing.tcf"});
    EXPECT_TRUE(CachedNames(cache).empty());
    // Two keys for one file: the plain one answers the existence check, the one with the prefix
    // gives the text.
    files = {{"present.tcf", "x"}, {"3|present.tcf", "[P]\nk:v\n"}};
    const uint32_t present = CallThiscall(kFindFile, cache, {Text(u"present"), 0});
    ASSERT_NE(present, 0u);
    EXPECT_EQ(Sections(present).size(), 1u);
    EXPECT_EQ(ReadGuestU32(present + 20), 0u);
    // The same missing name with creation on: the entry is cached with no sections.
    const uint32_t made = CallThiscall(kFindFile, cache, {Text(u"Missing"), 1});
    ASSERT_NE(made, 0u);
    EXPECT_EQ(Sections(made).size(), 0u);
    EXPECT_EQ(CachedNames(cache), (std::vector<Text16>{u"present.tcf", u"Missing.tcf"}));
    // Names that would not fit the 256-character buffer are no files, not even with create.
    const Text16 fits(251, u'f'), too_long(252, u'g'), very_long(300, u'h');
    EXPECT_NE(CallThiscall(kFindFile, cache, {Text(fits), 1}), 0u);
    // 251 characters, the extension's 4 and the terminator make exactly 256, which fits; 252 need
    // 257 and are refused.
    EXPECT_EQ(CallThiscall(kFindFile, cache, {Text(too_long), 1}), 0u);
    EXPECT_EQ(CallThiscall(kFindFile, cache, {Text(very_long), 1}), 0u);
    // A name that brings its own extension meets the same limit: 255 characters and a terminator
    // pass, 256 characters do not.
    EXPECT_NE(CallThiscall(kFindFile, cache, {Text(Text16(251, u'e') + u".cfg"), 1}), 0u);
    EXPECT_EQ(CallThiscall(kFindFile, cache, {Text(Text16(252, u'e') + u".cfg"), 1}), 0u);
    EXPECT_EQ(CallThiscall(kGetSection, cache, {Text(u"S"), 1, 0, Text(very_long)}), 0u);
    CallThiscall(kSetString, cache, {Text(u"S"), Text(u"k"), Text(u"v"), Text(very_long)});
    // Present, Missing and the two names that just fit; the refused calls, kGetSection and
    // kSetString among them, have added nothing.
    EXPECT_EQ(CachedNames(cache).size(), 4u);
    // An alias whose name would not fit is refused as well.
    const uint32_t long_alias = NewCache(Text16(256, u'd'), u"Other.cfg");
    EXPECT_EQ(CallThiscall(kFindFile, long_alias, {Text(u"Dflt"), 1}), 0u);
}

TEST_F(ConfigFileCacheTest, GetAndSetStringsAndSections) {
    files = {{"Cfg.tcf", "x"}, {"3|Cfg.tcf", "[Main]\nName:First\nName:Second\nEmpty:\n"}};
    const uint32_t cache = NewCache(u"Cfg.tcf", u"Other.cfg");
    const uint32_t buffer = AllocData(64);
    // Fills the buffer with letters A before each call, so a missing terminator or an untouched
    // buffer shows. length counts characters with the terminator: 4 gives Sec and 1 gives the
    // empty text.
    auto get = [&](const Text16& section, const Text16& key, uint32_t length) {
        WriteWords(buffer, {0x41414141, 0x41414141});
        return CallThiscall(kGetString, cache, {Text(section), Text(key), buffer, length, 0});
    };
    EXPECT_EQ(get(u"MAIN", u"name", 32), 1u);
    // Name is stored twice and the newest pair answers.
    EXPECT_EQ(ReadWideText(buffer), u"Second");
    EXPECT_EQ(get(u"Main", u"Name", 4), 1u);
    EXPECT_EQ(ReadWideText(buffer), u"Sec");
    EXPECT_EQ(get(u"Main", u"Name", 1), 1u);
    EXPECT_EQ(ReadWideText(buffer), u"");
    EXPECT_EQ(get(u"Main", u"Empty", 32), 1u);
    EXPECT_EQ(ReadWideText(buffer), u"");
    EXPECT_EQ(get(u"Main", u"none", 32), 0u);
    // A key that is not found also empties the buffer, so the caller does not read old text.
    EXPECT_EQ(ReadWideText(buffer), u"");
    EXPECT_EQ(get(u"Other", u"Name", 32), 0u);
    const uint32_t entry = CallThiscall(kFindFile, cache, {0, 0});
    EXPECT_EQ(ReadGuestU32(entry + 20), 0u) << "reading never dirties";
    // Sections: read-only access leaves the file clean, writable access marks it.
    const uint32_t main = CallThiscall(kGetSection, cache, {Text(u"main"), 0, 1, 0});
    // The arguments are the section, whether to create it, whether access is read-only, and the
    // file, where 0 stands for the default name.
    EXPECT_EQ(main, ReadGuestU32(entry) + 16);
    EXPECT_EQ(ReadGuestU32(entry + 20), 0u);
    EXPECT_EQ(CallThiscall(kGetSection, cache, {Text(u"New"), 0, 0, 0}), 0u);
    // Asking for write access to a section that is missing and not to be made changes nothing, so
    // the file stays clean.
    EXPECT_EQ(ReadGuestU32(entry + 20), 0u);
    EXPECT_EQ(CallThiscall(kGetSection, cache, {Text(u"main"), 0, 0, 0}), main);
    EXPECT_EQ(ReadGuestU32(entry + 20), 1u);
    WriteGuestU32(entry + 20, 0);
    // Read-only access, but the section has to be made: that is a change, so the file becomes
    // dirty all the same.
    const uint32_t made = CallThiscall(kGetSection, cache, {Text(u"New"), 1, 1, 0});
    EXPECT_EQ(made, ReadGuestU32(entry) + 36 + 16);
    EXPECT_EQ(ReadGuestU32(made + 4), 0u);
    EXPECT_EQ(ReadGuestU32(made + 16), 8u);
    EXPECT_EQ(ReadGuestU32(entry + 20), 1u);
    // Strings: a change of letter case only changes nothing; a change marks the file.
    WriteGuestU32(entry + 20, 0);
    CallThiscall(kSetString, cache, {Text(u"Main"), Text(u"NAME"), Text(u"SECOND"), 0});
    // Compared without regard to letter case, SECOND equals Second, so the old spelling stays and
    // the file is not marked.
    EXPECT_EQ(StringPairs(ReadGuestU32(entry) + 16)[1].second, u"Second");
    EXPECT_EQ(ReadGuestU32(entry + 20), 0u);
    CallThiscall(kSetString, cache, {Text(u"Main"), Text(u"NAME"), Text(u"Third"), 0});
    // Of the two pairs named Name only the newest changes, and its key is not respelled as NAME.
    EXPECT_EQ(StringPairs(ReadGuestU32(entry) + 16),
              (std::vector<std::pair<Text16, Text16>>{{u"Name", u"First"}, {u"Name", u"Third"}, {u"Empty", u""}}));
    EXPECT_EQ(ReadGuestU32(entry + 20), 1u);
    WriteGuestU32(entry + 20, 0);
    CallThiscall(kSetString, cache, {Text(u"Fresh"), Text(u"key"), Text(u"val"), Text(u"Made")});
    const uint32_t fresh = CallThiscall(kFindFile, cache, {Text(u"Made"), 0});
    ASSERT_NE(fresh, 0u);
    EXPECT_EQ(Sections(fresh).size(), 1u);
    EXPECT_EQ(Sections(fresh)[0].pairs, (std::vector<std::pair<Text16, Text16>>{{u"key", u"val"}}));
    // A new file with its new section is dirty itself, while the default file, cleaned before the
    // call, stays clean.
    EXPECT_EQ(ReadGuestU32(fresh + 20), 1u);
    EXPECT_EQ(ReadGuestU32(entry + 20), 0u);
}

TEST_F(ConfigFileCacheTest, FlushWritesDirtyFilesAndForgets) {
    const uint32_t cache = NewCache(u"Cfg.tcf", u"Other.cfg");
    for (const Text16 name : {u"One", u"Two", u"Three"})
        CallThiscall(kSetString, cache, {Text(u"S"), Text(u"k"), Text(name), Text(name)});
    // Two is made clean by hand, so the later flush has one clean and one dirty file to tell
    // apart.
    WriteGuestU32(CallThiscall(kFindFile, cache, {Text(u"Two"), 0}) + 20, 0);
    // A named flush compares the name as given: "two" alone names no cached file.
    CallThiscall(kFlush, cache, {1, Text(u"two")});
    EXPECT_TRUE(saves.empty());
    EXPECT_EQ(CachedNames(cache).size(), 3u);
    // With its extension the name matches One.tcf whatever its letter case. That file is written
    // and, as the first argument is 1, dropped from the cache.
    CallThiscall(kFlush, cache, {1, Text(u"ONE.tcf")});
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0], (std::pair<Text16, Text16>{u"3|One.tcf", u"<<S>>\r\nk~One\n--end--\r\n"}));
    EXPECT_EQ(CachedNames(cache), (std::vector<Text16>{u"Two.tcf", u"Three.tcf"}));
    // Without a name: every dirty file written, in order, then the map emptied.
    saves.clear();
    CallThiscall(kFlush, cache, {0, 0});
    // Three is the only dirty file left. With 0 as first argument the flush writes but keeps both
    // files cached.
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].first, u"3|Three.tcf");
    EXPECT_EQ(CachedNames(cache).size(), 2u);
    // Two files and 23 more make 25, one past the limit of 24, so the buckets double to 16 and the
    // final flush has something to shrink.
    for (int i = 0; i < 23; ++i) CallThiscall(kFindFile, cache, {Text(u"extra" + Text16(1, static_cast<char16_t>(u'A' + i))), 1});
    EXPECT_EQ(ReadGuestU32(cache + 20), 16u);
    CallThiscall(kFlush, cache, {1, 0});
    EXPECT_EQ(saves.size(), 1u) << "written files are clean";
    EXPECT_EQ(ReadGuestU32(cache + 8), 0u);
    // Emptying the cache brings the buckets back to 8, rebuilt with the end mark in each.
    EXPECT_EQ(ReadGuestU32(cache + 20), 8u);
    EXPECT_EQ(ReadWords(ReadGuestU32(cache + 16), 8), std::vector<uint32_t>(8, 0xFFFFFFFFu));
}

TEST_F(ConfigFileCacheTest, GuardsNameTheRoutineWhenAnExceptionPasses) {
    // An exception passing from a stand-in names every guarded routine it leaves, innermost
    // first: the loader, the lookup and the writer from their own stand-ins, and the four
    // cache routines above them.
    const uint32_t cache = NewCache(u"Cfg.tcf", u"Other.cfg");
    // Makes a fake that reports the guards open above it and then returns normally. The calling
    // routine runs on to its end, so one call shows the open guards and still leaves the cache
    // usable.
    auto passing = [this](uint32_t result) {
        return [this, result](GuestContext* c, const Args&) {
            PassHostGuards(c);
            return result;
        };
    };
    Fake(kLoadFile, Cdecl(4, passing(0)));
    Fake(kSaveFile, Cdecl(4, passing(1)));
    // The lookup asks for the size of the name itself; the loader, of its mode-3 name.
    WriteGuestU32(ReadGuestU32(manager) + 4 * 2, FakeAt(Stdcall(1, [this](GuestContext* c, const Args& a) {
                      // rfind from position 0 is a test for the prefix. Only the lookup's plain
                      // name reports its guards; reporting the loader's mode-3 query too would add
                      // names that the cases do not list.
                      if (ReadWideText(a[0]).rfind(u"3|", 0) != 0) PassHostGuards(c);
                      return 0xFFFFFFFFu;
                  })));
    struct Case {
        const char* what;
        std::function<void()> run;
        std::vector<uint32_t> names;
    };
    const uint32_t buffer = AllocData(16);
    // The order matters: the first case creates Cfg.tcf in the cache and leaves it dirty, and the
    // last case needs that dirty entry for the flush to reach a save.
    const Case cases[] = {
        {"set string: load, lookup, set",
         [&] { CallThiscall(kSetString, cache, {Text(u"S"), Text(u"k"), Text(u"v"), 0}); },
         {0x24f6fc, 0x24f720, 0x24f820}},
        {"get string: the size of a missing file",
         [&] { CallThiscall(kGetString, cache, {Text(u"S"), Text(u"k"), buffer, 8, Text(u"Gone")}); },
         {0x24f720, 0x24f7a0}},
        {"get section: the size of a missing file",
         [&] { CallThiscall(kGetSection, cache, {Text(u"S"), 0, 1, Text(u"Gone")}); }, {0x24f720, 0x24f7d8}},
        {"flush: the save", [&] { CallThiscall(kFlush, cache, {0, 0}); }, {0x24f254, 0x24f770}},
    };
    const uint32_t chain = ReadGuestU32(kpcr);
    for (const Case& c : cases) {
        history.clear();
        c.run();
        std::vector<uint32_t> names;
        // The second argument of each recorded call is the address of the routine's name text.
        for (auto& h : history) names.push_back(h.args[1]);
        EXPECT_EQ(names, c.names) << c.what;
        // The chain of registrations must be as it was before the run, so each guard opened on the
        // way has been closed.
        EXPECT_EQ(ReadGuestU32(kpcr), chain) << c.what;
    }
}

}  // namespace TW_TEST_FILE_ID
