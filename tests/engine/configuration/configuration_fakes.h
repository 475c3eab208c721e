// A world for the configuration and localisation units: classes and objects in the object
// table, property records whose import, export, clear and section-class slots are host
// fakes over 32-bit decimal values (and dynamic arrays of them), a configuration object
// (slots 4, 6, 7, 12, 13) whose sections are real 28-byte-pair section maps in guest
// memory, a localisation lookup over a host table, and host stand-ins of the text and
// counted-string routines.
#pragma once
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/object_system/object_fakes.h"

struct ConfigFixture : ObjectSystemFixture {
    // Game-image texts, each distinctive.
    static constexpr uint32_t kEmptyText = 0x2298a8, kSeparator = 0x23485c, kElementKeyFormat = 0x234064,
                              kDefaultsA = 0x2317d0, kDefaultsB = 0x231778;
    static constexpr uint32_t kConfigGlobal = 0x2c2f00, kTransient = 0x385068, kMetaGlobal = 0x2f5a6c,
                              kRootGlobal = 0x3850bc, kDynGlobal = 0x38518c, kKeptGlobal = 0x385190,
                              kModeWord = 0x2c512c;
    static constexpr uint32_t kSlotRead = 4, kSlotSection = 6, kSlotMap = 7, kSlotWrite = 12, kSlotFlush = 13;

    uint32_t meta = 0, root = 0, dyn_class = 0, kept_class = 0, int_class = 0;
    uint32_t class_vt = 0, object_vt = 0, property_vt = 0, dyn_property_vt = 0, config = 0, transient = 0;
    std::vector<uint32_t> table;
    // Section maps by file and section (texts compared as given).
    std::map<std::pair<std::u16string, std::u16string>, uint32_t> sections;
    std::vector<std::vector<std::u16string>> writes, reads;  // {file, section, key(, value)}
    int flushes = 0;
    std::vector<std::pair<uint32_t, std::u16string>> imports;  // (address, text)
    std::vector<uint32_t> import_flags;
    std::vector<std::vector<uint32_t>> array_exports;  // {property, index, object, default, flags}
    std::map<uint32_t, int> reloaded, language_calls;           // object -> calls of slot 17 / 21
    std::map<std::u16string, std::u16string> localised;         // "package/section/key" -> text
    std::vector<std::vector<uint32_t>> localize_calls;

    static std::u16string Fold(std::u16string t) {
        for (char16_t& c : t)
            if (c >= u'A' && c <= u'Z') c += 0x20;
        return t;
    }
    static uint32_t HostHash(const std::u16string& t) {
        uint32_t h = 0;
        for (char16_t c : Fold(t)) h = h * 31 + c;
        return h;
    }
    uint32_t Text(const std::u16string& t) {
        uint32_t a = AllocData(2 * static_cast<uint32_t>(t.size() + 1));
        WriteWideText(a, t);
        return a;
    }
    void SetString(uint32_t s, const std::u16string& t) {
        if (t.empty()) {
            WriteWords(s, {0, 0, 0});
            return;
        }
        uint32_t n = static_cast<uint32_t>(t.size() + 1);
        WriteWords(s, {Text(t), n, n});
    }
    std::u16string StringText(uint32_t s) { return ReadGuestU32(s + 4) ? ReadWideText(ReadGuestU32(s)) : u""; }

    void SetUp() override {
        ObjectSystemFixture::SetUp();
        WriteWideText(kEmptyText, u"");
        WriteWideText(kEmptyText + 2, u"NotEmpty");  // a neighbour read in its place shows
        WriteWideText(kSeparator, u"~");
        WriteWideText(kElementKeyFormat, u"%s#%d");
        WriteWideText(kDefaultsA, u"DefaultsA.ini");
        WriteWideText(kDefaultsB, u"DefaultsB.ini");
        WriteWords(kModeWord, {0});
        WriteWords(0x385058, {0});
        InstallTextFakes();
        InstallStringFakes();
        InstallWalkFakes();
        InstallConfig();
        // Class records answer their default-data size (+60) through slot 26.
        class_vt = AllocData(4 * 32);
        WriteGuestU32(class_vt + 4 * 26, FakeAt(Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
            return ReadGuestU32(c->ecx + 60);
        })));
        object_vt = AllocData(4 * 32);
        WriteGuestU32(object_vt + 4 * 17, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            ++reloaded[c->ecx];
            return 0u;
        })));
        WriteGuestU32(object_vt + 4 * 21, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            ++language_calls[c->ecx];
            return 0u;
        })));
        InstallPropertyVtable();
        WriteWords(kTable, {0, 0, 0});
        meta = MakeClass(0, u"Class", 0);
        for (uint32_t c : table) WriteGuestU32(c + 36, meta);
        WriteWords(kMetaGlobal, {meta});
        root = MakeClass(0, u"Object", 0);
        WriteWords(kRootGlobal, {root});
        uint32_t property_base = MakeClass(root, u"Property", 0);
        int_class = MakeClass(property_base, u"IntProperty", 0);
        dyn_class = MakeClass(property_base, u"ArrayProperty", 0);
        kept_class = MakeClass(property_base, u"KeptProperty", 0);
        WriteWords(kDynGlobal, {dyn_class});
        WriteWords(kKeptGlobal, {kept_class});
        transient = MakeObject(MakeClass(root, u"Package", 0), 0, u"Transient");
        WriteWords(kTransient, {transient});
    }

    // ---- table, classes, objects, properties ----
    // Classes, their default data, objects and properties are engine objects: the object
    // allocator zero-fills each one past what its constructor and class defaults write, so
    // the fields these fakes leave unset start at zero as in the game.
    uint32_t NewObject(uint32_t size, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return AllocZeroedData(size, file, line);
    }
    uint32_t AddToTable(uint32_t o) {
        WriteGuestU32(o + 4, static_cast<uint32_t>(table.size()));
        table.push_back(o);
        uint32_t data = AllocData(4 * static_cast<uint32_t>(table.size()));
        for (size_t i = 0; i < table.size(); ++i) WriteGuestU32(data + 4 * static_cast<uint32_t>(i), table[i]);
        uint32_t n = static_cast<uint32_t>(table.size());
        WriteWords(kTable, {data, n, n});
        return o;
    }
    // A class with default data of `size` bytes (header of 40, then values).
    uint32_t MakeClass(uint32_t super, std::u16string_view name, uint32_t flags, std::u16string_view config_name = u"",
                       uint32_t size = 64) {
        uint32_t c = NewObject(1280);
        WriteWords(c, {class_vt});
        WriteWords(c + 24, {0, 0, AddName(name), meta, super});
        WriteGuestU32(c + 60, size);
        WriteGuestU32(c + 1160, flags);
        if (!config_name.empty()) WriteGuestU32(c + 1188, AddName(config_name));
        uint32_t defaults = NewObject(size);
        WriteWords(defaults, {object_vt, 0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, c});
        WriteWords(c + 1240, {defaults, size, size});
        return AddToTable(c);
    }
    uint32_t Defaults(uint32_t cls) { return ReadGuestU32(cls + 1240); }
    uint32_t MakeObject(uint32_t cls, uint32_t outer, std::u16string_view name, uint32_t size = 64) {
        uint32_t o = NewObject(size);
        WriteWords(o, {object_vt, 0, 0, 0, 0, 0, outer, 0, AddName(name), cls});
        return AddToTable(o);
    }
    // A property declared by `cls` (appended to its child list): element count, offset,
    // flags, its class (int_class, dyn_class, kept_class), slot-25 class at +96.
    uint32_t AddProperty(uint32_t cls, std::u16string_view name, uint32_t flags, uint32_t offset,
                         uint32_t count = 1, uint32_t kind = 0, uint32_t section_class = 0) {
        uint32_t p = NewObject(112);
        WriteWords(p, {kind == dyn_class ? dyn_property_vt : property_vt});
        WriteGuestU32(p + 24, cls);
        WriteGuestU32(p + 32, AddName(name));
        WriteGuestU32(p + 36, kind ? kind : int_class);
        WriteGuestU32(p + 52, count);
        WriteGuestU32(p + 56, kind == dyn_class ? 12 : 4);
        WriteGuestU32(p + 60, flags);
        WriteGuestU32(p + 72, offset);
        WriteGuestU32(p + 96, section_class);
        if (kind == dyn_class) {
            uint32_t e = NewObject(112);
            WriteWords(e, {property_vt});
            WriteGuestU32(e + 36, int_class);
            WriteGuestU32(e + 52, 1);
            WriteGuestU32(e + 56, 4);
            WriteGuestU32(p + 92, e);
        }
        uint32_t* link = nullptr;
        uint32_t last = ReadGuestU32(cls + 56);
        if (last == 0) {
            WriteGuestU32(cls + 56, p);
        } else {
            while (ReadGuestU32(last + 44) != 0) last = ReadGuestU32(last + 44);
            WriteGuestU32(last + 44, p);
        }
        (void)link;
        return p;
    }
    std::vector<uint32_t> DynValues(uint32_t array) {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < ReadGuestU32(array + 4); ++i) v.push_back(ReadGuestU32(ReadGuestU32(array) + 4 * i));
        return v;
    }
    void SetDyn(uint32_t array, std::vector<uint32_t> values) {
        uint32_t n = static_cast<uint32_t>(values.size());
        uint32_t data = AllocData(4 * n + 4);
        for (uint32_t i = 0; i < n; ++i) WriteGuestU32(data + 4 * i, values[i]);
        WriteWords(array, {data, n, n});
    }

    // ---- configuration ----
    uint32_t SectionMap(const std::u16string& file, const std::u16string& section, bool create) {
        auto it = sections.find({file, section});
        if (it != sections.end()) return it->second;
        if (!create) return 0;
        uint32_t map = AllocData(20);
        uint32_t buckets = AllocData(4 * 8);
        heap_blocks[buckets] = 4 * 8;  // the map's rehash frees it through the allocator
        for (uint32_t b = 0; b < 8; ++b) WriteGuestU32(buckets + 4 * b, 0xFFFFFFFF);
        WriteWords(map, {0, 0, 0, buckets, 8});
        sections[{file, section}] = map;
        return map;
    }
    // Appends a pair (a value stored later comes first in its chain).
    void AddPair(const std::u16string& file, const std::u16string& section, const std::u16string& key,
                 const std::u16string& value) {
        uint32_t map = SectionMap(file, section, true);
        uint32_t n = ReadGuestU32(map + 4);
        uint32_t pairs = AllocData(28 * (n + 1));
        if (n) std::memcpy(GuestPtr(pairs), GuestPtr(ReadGuestU32(map)), 28 * n);
        uint32_t pair = pairs + 28 * n;
        SetString(pair + 4, key);
        SetString(pair + 16, value);
        uint32_t bucket = ReadGuestU32(map + 12) + 4 * (HostHash(key) & (ReadGuestU32(map + 16) - 1));
        WriteGuestU32(pair, ReadGuestU32(bucket));
        WriteGuestU32(bucket, n);
        WriteWords(map, {pairs, n + 1, n + 1});
    }
    std::vector<std::pair<std::u16string, std::u16string>> Pairs(const std::u16string& file,
                                                                 const std::u16string& section) {
        std::vector<std::pair<std::u16string, std::u16string>> out;
        uint32_t map = SectionMap(file, section, false);
        if (!map) return out;
        for (uint32_t i = 0; i < ReadGuestU32(map + 4); ++i) {
            uint32_t pair = ReadGuestU32(map) + 28 * i;
            out.push_back({StringText(pair + 4), StringText(pair + 16)});
        }
        return out;
    }
    // The value of the first pair of the key (case ignored), as the configuration reads it.
    bool Lookup(const std::u16string& file, const std::u16string& section, const std::u16string& key,
                std::u16string* value) {
        for (auto& [k, v] : Pairs(file, section))
            if (Fold(k) == Fold(key)) {
                *value = v;
                return true;
            }
        return false;
    }

    void InstallConfig() {
        uint32_t vt = AllocData(4 * 16);
        // slot 4: (section, key, buffer, length, file) -> found.
        WriteGuestU32(vt + 4 * kSlotRead, FakeAt(Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string file = ReadWideText(a[4]), section = ReadWideText(a[0]), key = ReadWideText(a[1]), value;
            reads.push_back({file, section, key});
            if (!Lookup(file, section, key, &value)) return 0u;
            WriteWideText(a[2], value.substr(0, a[3] - 1));
            return 1u;
        })));
        // slot 6: (section, buffer, length, file) -> found; lines "key<sep>value", then "".
        WriteGuestU32(vt + 4 * kSlotSection, FakeAt(Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string file = ReadWideText(a[3]), section = ReadWideText(a[0]);
            if (!section_texts.count({file, section})) return 0u;
            uint32_t at = a[1];
            for (const std::u16string& line : section_texts[{file, section}]) {
                WriteWideText(at, line);
                at += 2 * static_cast<uint32_t>(line.size() + 1);
            }
            WriteWideText(at, u"");
            return 1u;
        })));
        // slot 7: (section, create, read-only, file) -> the section map or 0.
        WriteGuestU32(vt + 4 * kSlotMap, FakeAt(Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
            if (ReadWideText(a[3]) == u"NoMaps") return 0u;  // a file that hands out no maps
            return SectionMap(ReadWideText(a[3]), ReadWideText(a[0]), a[1] != 0);
        })));
        // slot 12: (section, key, value, file): the first pair of the key is set, or one added.
        WriteGuestU32(vt + 4 * kSlotWrite, FakeAt(Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string file = ReadWideText(a[3]), section = ReadWideText(a[0]), key = ReadWideText(a[1]),
                           value = ReadWideText(a[2]);
            writes.push_back({file, section, key, value});
            uint32_t map = SectionMap(file, section, false);
            if (map)
                for (uint32_t i = 0; i < ReadGuestU32(map + 4); ++i) {
                    uint32_t pair = ReadGuestU32(map) + 28 * i;
                    if (Fold(StringText(pair + 4)) == Fold(key)) {
                        SetString(pair + 16, value);
                        return 0u;
                    }
                }
            AddPair(file, section, key, value);
            return 0u;
        })));
        WriteGuestU32(vt + 4 * kSlotFlush, FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[0], 0u);
            EXPECT_EQ(a[1], 0u);
            ++flushes;
            return 0u;
        })));
        config = AllocData(16);
        WriteWords(config, {vt});
        WriteWords(kConfigGlobal, {config});
    }
    std::map<std::pair<std::u16string, std::u16string>, std::vector<std::u16string>> section_texts;

    // ---- properties: 32-bit decimal values ----
    void InstallPropertyVtable() {
        property_vt = AllocData(4 * 48);
        WriteGuestU32(property_vt + 4 * 25, FakeAt(Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
            return ReadGuestU32(c->ecx + 96);
        })));
        // slot 34: (text, address, flags) -> the text's end.
        WriteGuestU32(property_vt + 4 * 34, FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string t = ReadWideText(a[0]);
            imports.push_back({a[1], t});
            import_flags.push_back(a[2]);
            uint32_t v = 0;
            for (char16_t ch : t)
                if (ch >= u'0' && ch <= u'9') v = v * 10 + (ch - u'0');
            WriteGuestU32(a[1], v);
            return a[0] + 2 * static_cast<uint32_t>(t.size());
        })));
        // slot 35: (index, buffer, object, second object, flags): the decimal text.
        WriteGuestU32(property_vt + 4 * 35, FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[2], a[3]);
            EXPECT_EQ(a[4], 0u);
            uint32_t p = c->ecx;
            uint32_t v = ReadGuestU32(a[2] + ReadGuestU32(p + 72) + a[0] * ReadGuestU32(p + 56));
            WriteWideText(a[1], Digits(v));
            return 1u;
        })));
        // A dynamic-array property's own slot 35 takes the index as an element of the array
        // at object + offset, as the dynamic-array class's export does.
        dyn_property_vt = AllocData(4 * 48);
        WriteGuestU32(dyn_property_vt + 4 * 35,
                      FakeAt(Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          const uint32_t p = c->ecx, array = a[2] + ReadGuestU32(p + 72);
                          array_exports.push_back({p, a[0], a[2], a[3], a[4]});
                          WriteGuestU16(a[1], 0);
                          if (static_cast<int32_t>(a[0]) >= static_cast<int32_t>(ReadGuestU32(array + 4))) return 0u;
                          const uint32_t size = ReadGuestU32(ReadGuestU32(p + 92) + 56);
                          WriteWideText(a[1], Digits(ReadGuestU32(ReadGuestU32(array) + a[0] * size)));
                          return 1u;
                      })));
        // slot 38: (address): a dynamic array emptied, a value zeroed.
        WriteGuestU32(property_vt + 4 * 38, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            if (ReadGuestU32(c->ecx + 36) == dyn_class)
                WriteGuestU32(a[0] + 4, 0);
            else
                WriteGuestU32(a[0], 0);
            return 0u;
        })));
        for (uint32_t i = 0; i < 48; ++i)
            if (i != 35) WriteGuestU32(dyn_property_vt + 4 * i, ReadGuestU32(property_vt + 4 * i));
    }

    // ---- host stand-ins ----
    void InstallTextFakes() {
        Fake(0x13610, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {  // wcs_length
            return static_cast<uint32_t>(ReadWideText(a[0]).size());
        }));
        Fake(0x13620, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {  // wcs_find_substring
            size_t at = ReadWideText(a[0]).find(ReadWideText(a[1]));
            return at == std::u16string::npos ? 0u : a[0] + 2 * static_cast<uint32_t>(at);
        }));
        Fake(0x13660, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {  // wcs_compare_nocase
            return Fold(ReadWideText(a[0])) == Fold(ReadWideText(a[1])) ? 0u : 1u;
        }));
        Fake(0x13670, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {  // wcs_copy
            WriteWideText(a[0], ReadWideText(a[1]));
            return a[0];
        }));
        Fake(0x135c0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {  // wcs_copy_n_terminated
            std::u16string t = ReadWideText(a[1]).substr(0, a[2]);
            for (uint32_t i = 0; i < a[2]; ++i) WriteGuestU16(a[0] + 2 * i, i < t.size() ? t[i] : 0);
            WriteGuestU16(a[0] + 2 * (a[2] - 1), 0);
            return a[0];
        }));
        // wcs_format_1024: %s and %d.
        Fake(0x138d0, [this](GuestContext* c) {
            uint32_t buffer = ReadGuestU32(c->esp + 4), arg = c->esp + 12;
            std::u16string f = ReadWideText(ReadGuestU32(c->esp + 8)), out;
            for (size_t i = 0; i < f.size(); ++i) {
                if (f[i] == u'%' && i + 1 < f.size() && (f[i + 1] == u's' || f[i + 1] == u'd')) {
                    out += f[i + 1] == u's' ? ReadWideText(ReadGuestU32(arg)) : Digits(ReadGuestU32(arg));
                    arg += 4;
                    ++i;
                } else {
                    out += f[i];
                }
            }
            WriteWideText(buffer, out);
            c->eax = static_cast<uint32_t>(out.size());
            c->esp += 4;
        });
        Fake(0x2f6a0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {  // wide_string_hash_nocase
            return HostHash(ReadWideText(a[0]));
        }));
    }
    void InstallStringFakes() {
        Fake(0x114a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // construct_text
            SetString(c->ecx, ReadWideText(a[0]));
            return c->ecx;
        }));
        Fake(0x12000, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {  // wide_string_destroy
            WriteWords(c->ecx, {0, 0, 0});
            return 0u;
        }));
        Fake(0x1a7a0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // copy_construct
            SetString(c->ecx, StringText(a[0]));
            return c->ecx;
        }));
        Fake(0x122a0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {  // wide_string_array_destroy
            WriteWords(c->ecx, {0, 0, 0});
            return 0u;
        }));
        // dyn_array_remove: (index, count, element size): the later elements move down.
        Fake(0x303e0, Stdcall(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
            uint32_t data = ReadGuestU32(c->ecx), n = ReadGuestU32(c->ecx + 4);
            std::memmove(GuestPtr(data + a[0] * a[2]), GuestPtr(data + (a[0] + a[1]) * a[2]),
                         (n - a[0] - a[1]) * a[2]);
            WriteGuestU32(c->ecx + 4, n - a[1]);
            return 0u;
        }));
        // dyn_array_add_zeroed: (element size, n, exact) -> the old count.
        Fake(0x1bc60, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            uint32_t old = ReadGuestU32(c->ecx + 4), n = old + a[1];
            uint32_t data = AllocData(a[0] * n + 4);
            if (old) std::memcpy(GuestPtr(data), GuestPtr(ReadGuestU32(c->ecx)), a[0] * old);
            WriteWords(c->ecx, {data, n, n});
            return old;
        }));
    }
    void InstallWalkFakes() {
        // field_iterator_next: this-call on {structure, field}; every field is a property;
        // at a list's end the walk goes on with the super class's first field.
        Fake(0x154d0, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
            uint32_t it = c->ecx;
            while (ReadGuestU32(it + 4) == 0 && ReadGuestU32(it) != 0) {
                uint32_t super = ReadGuestU32(ReadGuestU32(it) + 40);
                WriteGuestU32(it, super);
                WriteGuestU32(it + 4, super ? ReadGuestU32(super + 56) : 0);
            }
            return 0u;
        }));
        // object_path_name: "Pkg." and the object's name, in a fresh buffer.
        Fake(0x36b10, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[0], 0u);
            EXPECT_EQ(a[1], 0u);
            return Text(u"Pkg." + NameOf(ReadGuestU32(c->ecx + 32)));
        }));
        // localize_text: (section, key, package, language, optional) from the host table.
        Fake(0x31350, Cdecl(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
            localize_calls.push_back(a);
            std::u16string k = ReadWideText(a[2]) + u"/" + ReadWideText(a[0]) + u"/" + ReadWideText(a[1]);
            auto it = localised.find(k);
            return Text(it != localised.end() ? it->second : u"");
        }));
    }
};
