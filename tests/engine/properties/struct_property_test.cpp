// The structure property over fake member properties (integers whose slots record their
// calls), a fake field iterator that walks a structure's own members before its parent's,
// a recording archive and a fake name table.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <algorithm>
#include <bit>

#include "property_catch_check.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kLogDevice = 0x296190, kWarningDevice = 0x2c2efc;

float ReadF32At(uint32_t a) { return std::bit_cast<float>(ReadGuestU32(a)); }

// Structures, members and properties are zeroed guest records with just the fields the routines
// read. Members do their work through fake vtable slots that note each call in calls, so most
// tests check which member got which address and in what order.
struct StructPropertyTest : EngineFixture {
    std::map<uint32_t, uint32_t> parent;          // structure -> inherited structure
    std::map<std::u16string, uint32_t> names;     // name table
    std::vector<std::vector<uint32_t>> calls;     // {slot, member, args...}
    std::vector<std::pair<uint32_t, uint32_t>> warnings;  // {device, text}
    uint32_t log = 0, warn = 0, name_array = 0;

    void SetUp() override {
        EngineFixture::SetUp();
        log = InstallOutputDevice(kLogDevice);
        warn = InstallOutputDevice(kWarningDevice);
        // Room for 64 entries. AddName starts at index 3, so a test can add at most 61 names.
        name_array = AllocData(4 * 64);
        WriteGuestU32(0x381030, name_array);
        // field_iterator_begin (structure), field_iterator_next: own fields (+56, next +44),
        // then the parent's.
        auto settle = [this](uint32_t it) {
            // Passes over structures without fields of their own until a field or the end of the
            // parent chain is reached. At the end both words are 0, which is what stops the
            // caller's loop.
            while (ReadGuestU32(it) != 0 && ReadGuestU32(it + 4) == 0) {
                uint32_t up = parent.count(ReadGuestU32(it)) ? parent[ReadGuestU32(it)] : 0;
                WriteGuestU32(it, up);
                WriteGuestU32(it + 4, up != 0 ? ReadGuestU32(up + 56) : 0);
            }
            return it;
        };
        // The fake does not step along +44 itself. It expects the field word to be moved on
        // already, and acts only when that word is 0.
        Fake(0x154d0, Stdcall(0, [settle](GuestContext* c, const std::vector<uint32_t>&) { return settle(c->ecx); }));
        Fake(0x16770, Stdcall(1, [settle](GuestContext* c, const std::vector<uint32_t>& a) {
            WriteGuestU32(c->ecx, a[0]);
            WriteGuestU32(c->ecx + 4, a[0] != 0 ? ReadGuestU32(a[0] + 56) : 0);
            return settle(c->ecx);
        }));
        // Writes the index through the this pointer and returns that pointer. An unknown name
        // gives 0, which cannot be mistaken for a real one because AddName starts at 3.
        Fake(0x33280, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[1], 0u);
            std::u16string s = ReadWideText(a[0]);
            WriteGuestU32(c->ecx, names.count(s) ? names[s] : 0);
            return c->ecx;
        }));
        // Keeps just the device and the text address; further arguments of the message are not
        // looked at.
        Fake(0x2f8b0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[1], 767u);
            warnings.push_back({a[0], a[2]});
            return 0u;
        }));
        // Reads decimal digits without a sign and stops at the first other character, so text
        // without a leading digit gives 0.
        Fake(0x13690, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            uint32_t v = 0;
            for (uint32_t at = a[0]; ReadGuestU16(at) >= '0' && ReadGuestU16(at) <= '9'; at += 2) v = v * 10 + ReadGuestU16(at) - '0';
            return v;
        }));
        // wcs_format_1024 with %s and %i.
        Fake(0x138d0, [this](GuestContext* c) {
            // The stack holds the return address, the output and the format, so the first value to
            // format is at esp + 12.
            uint32_t out = ReadGuestU32(c->esp + 4), next = c->esp + 12;
            std::u16string f = ReadWideText(ReadGuestU32(c->esp + 8)), r;
            for (size_t i = 0; i < f.size(); ++i) {
                if (f[i] == u'%' && i + 1 < f.size()) {
                    uint32_t arg = ReadGuestU32(next);
                    next += 4;
                    // Whatever follows the percent sign, other than s, is printed as a signed
                    // integer; the formats used here need no more.
                    if (f[++i] == u's') {
                        r += ReadWideText(arg);
                    } else {
                        std::string d = std::to_string(static_cast<int32_t>(arg));
                        r += std::u16string(d.begin(), d.end());
                    }
                } else {
                    r += f[i];
                }
            }
            WriteWideText(out, r);
            c->eax = static_cast<uint32_t>(r.size());
            c->esp += 4;
        });
        Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1E0000u; }));
        WriteWideText(0x2377a8, u"%s=");
        WriteWideText(0x237798, u"%s[%i]=");
        WriteWideText(0x229994, u"%s");
    }

    uint32_t AddName(std::u16string_view s) {
        // The index comes from the size of the map, so the first name gets 3 and the next 4. Names
        // must differ within a test: a repeat would not grow the map, and the next new name would
        // get the same index.
        uint32_t index = static_cast<uint32_t>(names.size()) + 3, entry = AllocData(16 + 2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(entry + 12, s);
        WriteGuestU32(name_array + 4 * index, entry);
        names[std::u16string(s)] = index;
        return index;
    }
    // An integer member: offset, dimension, name; exportable unless told otherwise.
    uint32_t Member(uint32_t structure, std::u16string_view name, uint32_t offset, uint32_t dimension = 1,
                    bool exportable = true, bool destroyed = false) {
        // The vtable has 41 slots and the highest one filled is 39. A slot not set here has no
        // fake behind it.
        uint32_t m = Made(100), vt = AllocData(4 * 41);
        WriteGuestU32(m, vt);
        WriteGuestU32(m + 32, AddName(name));
        WriteGuestU32(m + 52, dimension);
        WriteGuestU32(m + 56, 4);
        WriteGuestU32(m + 72, offset);
        // Builds a slot that notes its number, the member and its arguments, then gives a fixed
        // result. It captures by value because the fakes run long after this function has
        // returned.
        auto rec = [this, m](uint32_t slot, int n, uint32_t result) {
            return FakeAt(Stdcall(n, [this, m, slot, result](GuestContext*, const std::vector<uint32_t>& a) {
                std::vector<uint32_t> call{slot, m};
                call.insert(call.end(), a.begin(), a.end());
                calls.push_back(call);
                return result;
            }));
        };
        // Compares one 32-bit word. A null second address stands for a value of 0, which is how a
        // structure is compared with no defaults.
        WriteGuestU32(vt + 4 * 28, FakeAt(Stdcall(2, [this, m](GuestContext*, const std::vector<uint32_t>& a) {
            calls.push_back({28, m, a[0], a[1]});
            return ReadGuestU32(a[0]) == (a[1] != 0 ? ReadGuestU32(a[1]) : 0u) ? 1u : 0u;
        })));
        WriteGuestU32(vt + 4 * 32, rec(32, 3, 0));
        WriteGuestU32(vt + 4 * 37, rec(37, 2, 0));
        WriteGuestU32(vt + 4 * 38, rec(38, 1, 0));
        WriteGuestU32(vt + 4 * 39, FakeAt(Stdcall(0, [exportable](GuestContext*, const std::vector<uint32_t>&) {
            return exportable ? 1u : 0u;
        })));
        // Slot 35 (index, buffer, data, default, port): decimal, 0 when equal to the default.
        WriteGuestU32(vt + 4 * 35, FakeAt(Stdcall(5, [this, m](GuestContext*, const std::vector<uint32_t>& a) {
            // Members see port 2 on export whether the caller passes 0x10 or 0, unlike import,
            // where the caller's flags are kept and 2 is added.
            EXPECT_EQ(a[4], 2u);
            // Data and default are the start of the structure, so the member adds its own offset:
            // element 1 of Beta, at offset 4, is read from 4 + 4 * 1 = 8.
            uint32_t at = ReadGuestU32(m + 72) + 4 * a[0], v = ReadGuestU32(a[2] + at);
            if (a[3] != 0 && ReadGuestU32(a[3] + at) == v) return 0u;
            std::string d = std::to_string(static_cast<int32_t>(v));
            WriteWideText(a[1], std::u16string(d.begin(), d.end()));
            return 1u;
        })));
        // Slot 34 (text, item, port): digits, 0 without one.
        WriteGuestU32(vt + 4 * 34, FakeAt(Stdcall(3, [this, m](GuestContext*, const std::vector<uint32_t>& a) {
            calls.push_back({34, m, a[1], a[2]});
            uint32_t at = a[0], v = 0;
            for (; ReadGuestU16(at) >= '0' && ReadGuestU16(at) <= '9'; at += 2) v = v * 10 + ReadGuestU16(at) - '0';
            // No digit means failure and leaves the item untouched; otherwise the result is the
            // position after the last digit.
            if (at == a[0]) return 0u;
            WriteGuestU32(a[1], v);
            return at;
        })));
        // Linked at the end of the structure's field list, and on its destroy list.
        uint32_t link = structure + 56;
        while (ReadGuestU32(link) != 0) link = ReadGuestU32(link) + 44;
        // Here link is the zero word that ended the list, either the structure's +56 or the last
        // member's +44, so members keep the order in which they were added.
        WriteGuestU32(link, m);
        if (destroyed) {
            // The destroy list is separate from the field list: it starts at +108 and runs through
            // +84.
            uint32_t d = structure + 108;
            while (ReadGuestU32(d) != 0) d = ReadGuestU32(d) + 84;
            WriteGuestU32(d, m);
        }
        return m;
    }
    // The name index at +32 decides how the packing routine treats the structure. The packing
    // tests pass 87, 88 and 91 for the special forms and 90 for the plain one.
    uint32_t Structure(uint32_t name_index = 0x4D) {
        uint32_t s = Made(128);
        WriteGuestU32(s + 32, name_index);
        return s;
    }
    // A member, structure or property as made: its fields (links, lists) zeroed until given.
    uint32_t Made(uint32_t size) {
        // The list walks stop at a zero link, so a record with stale words would send them to
        // arbitrary addresses.
        const uint32_t r = AllocData(size);
        for (uint32_t k = 0; k < size; k += 4) WriteGuestU32(r + k, 0);
        return r;
    }
    uint32_t Property(uint32_t structure, uint32_t dimension = 1, uint32_t size = 16) {
        uint32_t p = Made(100);
        WriteGuestU32(p + 92, structure);
        WriteGuestU32(p + 52, dimension);
        WriteGuestU32(p + 56, size);
        return p;
    }
};

TEST_F(StructPropertyTest, CompareCopyAndDestroyWorkMemberByMember) {
    uint32_t base = Structure(), s = Structure();
    parent[s] = base;
    // Together the members cover four words: A at 0, B at 4 and 8, and the inherited C at 12.
    uint32_t a1 = Member(s, u"A", 0, 1, true, true), b2 = Member(s, u"B", 4, 2, true, true), c = Member(base, u"C", 12);
    uint32_t p = Property(s, 2, 16), x = AllocData(32), y = AllocData(32);
    WriteWords(x, {1, 2, 3, 4});
    WriteWords(y, {1, 2, 3, 4});
    EXPECT_EQ(CallThiscall(0x49b50, p, {x, y}), 1u);
    EXPECT_EQ(calls, (std::vector<std::vector<uint32_t>>{
                         {28, a1, x, y}, {28, b2, x + 4, y + 4}, {28, b2, x + 8, y + 8}, {28, c, x + 12, y + 12}}));
    for (uint32_t word : {0u, 1u, 2u, 3u}) {
        WriteWords(y, {1, 2, 3, 4});
        WriteGuestU32(y + 4 * word, 9);
        calls.clear();
        EXPECT_EQ(CallThiscall(0x49b50, p, {x, y}), 0u) << word;
        // Words and calls match one to one: a change in word 2 is B's second element, found by the
        // third call.
        EXPECT_EQ(calls.size(), word + 1);  // stops at the first difference
    }
    calls.clear();
    // With nothing to compare against, the member itself gets a null address and treats it as
    // zero. The 1 in A therefore already makes the result 0.
    EXPECT_EQ(CallThiscall(0x49b50, p, {x, 0}), 0u);
    EXPECT_EQ(calls[0], (std::vector<uint32_t>{28, a1, x, 0}));
    WriteWords(x, {0, 0, 0, 0});
    EXPECT_EQ(CallThiscall(0x49b50, p, {x, 0}), 1u);
    EXPECT_EQ(CallThiscall(0x49b50, Property(Structure()), {x, y}), 1u);  // no members
    EXPECT_EQ(CallThiscall(0x49b50, Property(0), {x, y}), 1u);

    calls.clear();
    // Copying makes one call per member, so B appears once although it has two elements; comparing
    // made one call per element.
    CallThiscall(0x4a4c0, p, {x, y});
    EXPECT_EQ(calls, (std::vector<std::vector<uint32_t>>{{37, a1, x, y}, {37, b2, x + 4, y + 4}, {37, c, x + 12, y + 12}}));
    // Destroy: the destroy list's members for each element of the property (dimension 2,
    // element size 16); C is not on the list.
    calls.clear();
    CallThiscall(0x46b70, p, {x});
    // Each listed member is run for both elements of the property before the next member: A at 0
    // and 16, then B at 4 and 20.
    EXPECT_EQ(calls, (std::vector<std::vector<uint32_t>>{{38, a1, x}, {38, a1, x + 16}, {38, b2, x + 4}, {38, b2, x + 20}}));
    calls.clear();
    // The base structure has C as a field but nothing on its destroy list, so no call is expected.
    CallThiscall(0x46b67, Property(base, 2), {x});  // the entry before the routine runs it
    EXPECT_TRUE(calls.empty());
}

TEST_F(StructPropertyTest, SerialisingAndTypeText) {
    uint32_t s = Structure(), p = Property(s), archive = MakeArchive(false, true), item = AllocData(16);
    std::vector<uint32_t> serialized, struct_calls, logged;
    Fake(0x44650, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        serialized.insert(serialized.end(), {c->ecx, a[0]});
        return 0u;
    }));
    uint32_t vt = AllocData(4 * 40);
    WriteGuestU32(s, vt);
    // Slot 29 belongs to the structure record, so the this pointer noted must be s and not the
    // property.
    WriteGuestU32(vt + 4 * 29, FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        struct_calls.insert(struct_calls.end(), {c->ecx, a[0], a[1]});
        return 0u;
    })));
    WriteGuestU32(vt + 4 * 33, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1D0000u; })));
    Fake(0x2f910, Cdecl(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
        logged = a;
        return 0u;
    }));
    CallThiscall(0x469f0, p, {archive, item});
    // The value form gives the archive the structure itself, while the property form below gives
    // it the address of the word that holds the structure.
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{4, s}}));
    EXPECT_EQ(struct_calls, (std::vector<uint32_t>{s, archive, item}));
    archive_refs.clear();
    CallThiscall(0x46a20, p, {archive});
    EXPECT_EQ(serialized, (std::vector<uint32_t>{p, archive}));
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, p + 92}}));
    CallThiscall(0x46ac0, p, {0x1C0000});
    EXPECT_EQ(logged, (std::vector<uint32_t>{0x1C0000, 0x229994, 0x1D0000}));
    // The entries before the two serialisers run them whole.
    archive_refs.clear();
    // These entries lie 2 and 11 bytes before the routines called above and must have the same
    // effect on the archive.
    CallThiscall(0x469ee, p, {archive, item});
    CallThiscall(0x46a15, p, {archive});
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{4, s}, {6, p + 92}}));
}

TEST_F(StructPropertyTest, ExportAgainstDefaultsAndImportBack) {
    uint32_t s = Structure();
    uint32_t a = Member(s, u"Alpha", 0), b = Member(s, u"Beta", 4, 2), hidden = Member(s, u"Hidden", 12, 1, false);
    (void)a, (void)b, (void)hidden;
    uint32_t p = Property(s), item = AllocData(16), def = AllocData(16), text = AllocData(512);
    WriteWords(item, {5, 6, 7, 8});
    // The defaults differ from the item only in the fourth word, the hidden member's, and that
    // must not cause any output.
    WriteWords(def, {5, 6, 7, 9});
    WriteWideText(text, u"untouched");
    CallThiscall(0x4a030, p, {text, item, def, 0x10});
    EXPECT_EQ(ReadWideText(text), u"untouched");  // equal to the default: nothing, not even a zero
    // Now Alpha alone differs, so Beta is left out and no comma is written.
    WriteGuestU32(def, 4);
    CallThiscall(0x4a030, p, {text, item, def, 0x10});
    EXPECT_EQ(ReadWideText(text), u"(Alpha=5)");
    CallThiscall(0x4a030, p, {text, item, 0, 0});
    EXPECT_EQ(ReadWideText(text), u"(Alpha=5,Beta[0]=6,Beta[1]=7)");
    uint32_t back = AllocData(16);
    WriteWords(back, {0xB0, 0xB1, 0xB2, 0xB3});
    // The exported text is 29 characters long, and the result points just past its closing
    // bracket.
    EXPECT_EQ(CallThiscall(0x4a1c0, p, {text, back, 0x10}), text + 2 * 29);
    EXPECT_EQ(ReadWords(back, 4), (std::vector<uint32_t>{5, 6, 7, 0xB3}));  // the hidden member left as it was
    // Export does not add to calls, so each entry is an import call and its fourth word is the
    // port: 0x10 with 2 added gives 0x12.
    for (const auto& c : calls) EXPECT_EQ(c[3], 0x12u);  // the caller's port flags with the delimited bit
    EXPECT_TRUE(warnings.empty());
}

TEST_F(StructPropertyTest, ImportTable) {
    uint32_t s = Structure();
    Member(s, u"A", 0);
    Member(s, u"B", 4, 2);
    Member(s, u"Hidden", 12, 1, false);
    // Empty shares offset 8 with B's second element; as its elements have size 0, importing it
    // must leave that word alone.
    WriteGuestU32(Member(s, u"Empty", 8) + 56, 0);  // elements of no size: takes nothing
    // Gone is in the name table but no member has it, whereas Zz in the rows below is not in the
    // table at all. Both must be skipped.
    AddName(u"Gone");
    uint32_t p = Property(s), item = AllocData(16), text = AllocData(512);
    std::u16string long_name(64, u'N');
    struct Row {
        std::u16string text;
        bool ok;
        std::vector<uint32_t> words;
        // The device is given as the address of the global that holds it and is read when
        // compared. A text of 0 means that no warning is expected.
        uint32_t warn_device = 0, warn_text = 0;
        size_t end = 0;  // characters before the returned position (ok rows)
    };
    const std::vector<Row> rows{
        {u"()", true, {0, 0, 0, 0}, 0, 0, 2},
        {u"A=1)", false, {0, 0, 0, 0}, kLogDevice, 0x2377e8},
        {u"(A=1,B[1]=22)tail", true, {1, 0, 22, 0}, 0, 0, 13},
        {u"(B[2]=3,A=4)", true, {4, 0, 0, 0}, 0, 0, 12},          // past the dimension: skipped
        {u"(Gone=\"x,y)\",A=4)", true, {4, 0, 0, 0}, 0, 0, 17},   // quoted comma and bracket passed
        {u"(Zz=(1,(2)),B=5)", true, {0, 5, 0, 0}, 0, 0, 16},      // unknown name, nested value
        {u"(Hidden=6)", true, {0, 0, 0, 0}, 0, 0, 10},            // not exportable: skipped
        {u"(Empty=5)", true, {0, 0, 0, 0}, 0, 0, 9},             // no room: skipped
        {u"(B[x]=1)", false, {0, 0, 0, 0}, kLogDevice, 0x237990},
        {u"(B[1=1)", false, {0, 0, 0, 0}, kLogDevice, 0x237990},
        {u"(A:1)", false, {0, 0, 0, 0}, kLogDevice, 0x237940},
        {u"(A=1,Gone=\"open\n\")", false, {1, 0, 0, 0}, kWarningDevice, 0x237904},
        {u"(Gone=((1)", false, {0, 0, 0, 0}, kLogDevice, 0x237860},
        {u"(A=1;B=2)", false, {1, 0, 0, 0}, kLogDevice, 0x237828},
        {u"(A=1", false, {1, 0, 0, 0}, kLogDevice, 0x237828},
        {u"(A=x)", false, {0, 0, 0, 0}},                         // the member's own failure: no warning
        {u"(" + long_name + u"=1)", false, {0, 0, 0, 0}, kLogDevice, 0x237940},
        {u"( A=1)", true, {0, 0, 0, 0}, 0, 0, 6},                // blanks belong to the name
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.text.begin(), r.text.end()));
        // The rows share one item, so it is zeroed each time. A failed import keeps what it had
        // stored before the error: "(A=1;B=2)" leaves 1 in the first word.
        WriteWords(item, {0, 0, 0, 0});
        warnings.clear();
        WriteWideText(text, r.text);
        // For "(A=1,B[1]=22)tail" the result is text + 26, the first letter of the tail.
        EXPECT_EQ(CallThiscall(0x4a1c0, p, {text, item, 0}), r.ok ? text + 2 * static_cast<uint32_t>(r.end) : 0u);
        EXPECT_EQ(ReadWords(item, 4), r.words);
        if (r.warn_text != 0) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0], std::make_pair(ReadGuestU32(r.warn_device), r.warn_text));
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
    // A 63-character member name is taken whole.
    uint32_t s2 = Structure();
    Member(s2, long_name.substr(0, 63), 0);
    WriteWideText(text, u"(" + long_name.substr(0, 63) + u"=8)");
    // The bracket, 63 letters and "=8)" make 67 characters. The table above shows that a 64-letter
    // name is refused.
    EXPECT_EQ(CallThiscall(0x4a1c0, Property(s2), {text, item, 0}), text + 2 * 67);
    EXPECT_EQ(ReadGuestU32(item), 8u);
}

// A recording archive for the packing: slots 1 (bytes), 2 (bits) and 3 (value below a
// maximum); loading takes the values back in order.
struct PackingTest : StructPropertyTest {
    // One archive call: which slot, the value and the size argument. The equality operator lets
    // whole sequences be compared at once.
    struct Sent {
        uint32_t slot, value, extra;  // extra: byte count, bit count or maximum
        bool operator==(const Sent&) const = default;
    };
    std::vector<Sent> sent;
    // Values handed out in order when loading. Using more than were supplied throws from at(), and
    // fed must be set back to 0 before a test supplies a second list.
    std::vector<uint32_t> feed;
    size_t fed = 0;
    uint32_t Archive(bool loading) {
        uint32_t a = AllocData(64), vt = AllocData(4 * 16);
        WriteGuestU32(a, vt);
        // The routine under test learns the direction from the word at +16.
        WriteGuestU32(a + 16, loading ? 1 : 0);
        for (uint32_t slot : {1u, 2u, 3u})
            WriteGuestU32(vt + 4 * slot, FakeAt(Stdcall(2, [this, slot, loading](GuestContext*, const std::vector<uint32_t>& x) {
                // Slot 1 is told how many bytes to move; for slots 2 and 3 the value occupies a
                // whole 32-bit word whatever its bit count or maximum.
                uint32_t size = slot == 1 ? x[1] : 4;
                if (loading) {
                    uint32_t v = feed.at(fed++);
                    for (uint32_t i = 0; i < size; ++i) WriteGuestU8(x[0] + i, static_cast<uint8_t>(v >> (8 * i)));
                }
                // The value is read back from guest memory in both directions, so loaded values
                // also end up in sent and must be cleared before the next check.
                uint32_t v = 0;
                for (uint32_t i = 0; i < size; ++i) v |= static_cast<uint32_t>(ReadGuestU8(x[0] + i)) << (8 * i);
                sent.push_back({slot, v, x[1]});
                return 0u;
            })));
        return a;
    }
    void SetUp() override {
        StructPropertyTest::SetUp();
        // The smallest n for which 2 to the power n reaches the argument: 1 gives 0 and 101 gives
        // 7. The shift is 64-bit so that n can go up to 32.
        Fake(0x2f780, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {
            uint32_t n = 0;
            while (n < 32 && (uint64_t{1} << n) < a[0]) ++n;
            return n;
        }));
    }
    // The vector packing evaluated from its description.
    std::vector<Sent> VectorPacking(float x, float y, float z) {
        // Rounds to nearest with ties to even, the host's default, which matches the guest's usual
        // control word.
        int32_t v[3] = {static_cast<int32_t>(std::nearbyint(x)), static_cast<int32_t>(std::nearbyint(y)),
                        static_cast<int32_t>(std::nearbyint(z))};
        int64_t m = 0;
        for (int32_t c : v) m = std::max<int64_t>(m, std::llabs(c));
        uint32_t b = 0;
        while ((uint64_t{1} << b) < static_cast<uint64_t>(m + 1)) ++b;
        // For (100, -3, 0.4) the largest magnitude is 100, so b is 7, bits 6, bias 128 and max
        // 256, and the components become 228, 125 and 128. The clamp gives an all-zero vector b =
        // 1.
        b = std::clamp<uint32_t>(b, 1, 16);
        uint32_t bits = b - 1, bias = 1u << (bits + 1), max = 1u << (bits + 2);
        return {{3, bits, 16}, {3, v[0] + bias, max}, {3, v[1] + bias, max}, {3, v[2] + bias, max}};
    }
};

TEST_F(PackingTest, VectorsByBitCountAndBias) {
    uint32_t p = Property(Structure(87)), item = AllocData(16), saving = Archive(false);
    auto pack = [&](float x, float y, float z) {
        WriteFloat(item, x), WriteFloat(item + 4, y), WriteFloat(item + 8, z);
        sent.clear();
        EXPECT_EQ(CallThiscall(0x49c00, p, {saving, 0x1E0000, item}), 1u);
        return sent;
    };
    EXPECT_EQ(pack(100, -3, 0.4f), (std::vector<Sent>{{3, 6, 16}, {3, 228, 256}, {3, 125, 256}, {3, 128, 256}}));
    // The smallest form: bit count 0, bias 2 and maximum 4, so each zero is sent as 2.
    EXPECT_EQ(pack(0, 0, 0), (std::vector<Sent>{{3, 0, 16}, {3, 2, 4}, {3, 2, 4}, {3, 2, 4}}));
    // The bit count stops at 15, and 32768 is the first magnitude to reach it: 32769 needs 16
    // bits, while 32767 + 1 = 32768 needs 15 and sends 14.
    EXPECT_EQ(pack(40000, -32768, 1)[0], (Sent{3, 15, 16}));
    EXPECT_EQ(pack(1, -32768, 1)[1], (Sent{3, 65537, 131072}));
    EXPECT_EQ(pack(32768, 0, 0)[0], (Sent{3, 15, 16}));
    EXPECT_EQ(pack(32767, 0, 0)[0], (Sent{3, 14, 16}));
    // A component out of the integer range rounds to 0x80000000, whose magnitude compares
    // signed as the smallest: the other two decide the bit count.
    EXPECT_EQ(pack(3.0e9f, 5, 0), (std::vector<Sent>{{3, 2, 16}, {3, 0x80000008, 16}, {3, 13, 16}, {3, 8, 16}}));
    EXPECT_EQ(pack(0, -3.0e9f, 0)[0], (Sent{3, 0, 16}));
    // A fixed seed keeps the sequence the same on every run, so a failure can be repeated.
    std::mt19937 rng(58);
    std::uniform_real_distribution<float> any(-40000, 40000);
    for (int i = 0; i < 3000; ++i) {
        // Dividing y by 1 to 700 brings in small magnitudes, and z always ends in exactly one half
        // to exercise the rounding of ties.
        float x = any(rng), y = any(rng) / static_cast<float>(1 + i % 700), z = std::round(any(rng) / 500) + 0.5f;
        ASSERT_EQ(pack(x, y, z), VectorPacking(x, y, z)) << x << " " << y << " " << z;
    }
    // The rounding follows the guest's control word (truncation here).
    ctx.fpu_control = 0xF7F;
    // Truncation gives 2 and -2. The largest magnitude is then 2, so the bit count is 1, the bias
    // 4 and the maximum 8.
    EXPECT_EQ(pack(2.5f, -2.7f, 0)[1], (Sent{3, 4 + 2, 8}));
    EXPECT_EQ(sent[2], (Sent{3, 4 - 2, 8}));  // -3 + 4 when rounding to nearest
    ctx.fpu_control = 0x37F;
    // Loading: the bits and biased values come back as floats.
    feed = {6, 228, 125, 128};
    CallThiscall(0x49c00, p, {Archive(true), 0x1E0000, item});
    // The bias of 128 is taken off again: 228, 125 and 128 become 100, -3 and 0. The words are
    // compared as bit patterns, so the zero must be positive.
    EXPECT_EQ(ReadWords(item, 3), (std::vector<uint32_t>{std::bit_cast<uint32_t>(100.0f), std::bit_cast<uint32_t>(-3.0f), 0}));
}

TEST_F(PackingTest, PlanesRotationsAndOtherStructures) {
    uint32_t plane = Property(Structure(91)), rotation = Property(Structure(88)), item = AllocData(16);
    WriteFloat(item, 40000), WriteFloat(item + 4, -1.5f), WriteFloat(item + 8, 2.5f), WriteFloat(item + 12, -70000);
    CallThiscall(0x49c00, plane, {Archive(false), 0x1E0000, item});
    // Each component is rounded and cut to its low 16 bits: -1.5 becomes -2 or 0xFFFE, 2.5 becomes
    // 2, and -70000 + 131072 = 61072 is 0xEE90.
    EXPECT_EQ(sent, (std::vector<Sent>{{1, 40000, 2}, {1, 0xFFFE, 2}, {1, 2, 2}, {1, 0xEE90, 2}}));
    feed = {40000, 0xFFFE, 2, 0xEE90};
    CallThiscall(0x49c00, plane, {Archive(true), 0x1E0000, item});
    // Loading reads the 16 bits as signed, so values outside that range do not survive: 40000
    // comes back as 40000 - 65536 = -25536.
    EXPECT_EQ(ReadF32At(item), -25536.0f);
    EXPECT_EQ(ReadF32At(item + 4), -2.0f);
    EXPECT_EQ(ReadF32At(item + 8), 2.0f);
    EXPECT_EQ(ReadF32At(item + 12), -4464.0f);
    // Rotations: a flag per component, its byte only when set.
    sent.clear();
    WriteWords(item, {0xFF, 0x12345, 0xFFFFFF00});
    CallThiscall(0x49c00, rotation, {Archive(false), 0x1E0000, item});
    // Only bits 8 to 15 of a component are sent: 0xFF has none and gives a clear flag, 0x12345
    // gives 0x23, and 0xFFFFFF00 gives 0xFF.
    EXPECT_EQ(sent, (std::vector<Sent>{{2, 0, 1}, {2, 1, 1}, {1, 0x23, 1}, {2, 1, 1}, {1, 0xFF, 1}}));
    sent.clear();
    WriteWords(item, {0x10, 0xFF, 0});
    CallThiscall(0x49c00, rotation, {Archive(false), 0x1E0000, item});
    EXPECT_EQ(sent, (std::vector<Sent>{{2, 0, 1}, {2, 0, 1}, {2, 0, 1}}));
    feed = {1, 0x80, 0, 1, 0x7F};
    fed = 0;
    CallThiscall(0x49c00, rotation, {Archive(true), 0x1E0000, item});
    // The byte returns to bits 8 to 15 and the low bits are zero. A clear flag stores 0, replacing
    // the 0xFF that the second component held.
    EXPECT_EQ(ReadWords(item, 3), (std::vector<uint32_t>{0x8000, 0, 0x7F00}));
    // Another structure: member by member, skipping members the map does not know.
    uint32_t s = Structure(90), a = Member(s, u"A", 0), b = Member(s, u"B", 4, 2);
    uint32_t map = AllocData(8), map_vt = AllocData(4 * 26);
    WriteGuestU32(map, map_vt);
    // The map answers 0xFFFFFFFF for A, which marks it as unknown, and 0 for B, which is a valid
    // answer and must not be taken for a refusal.
    WriteGuestU32(map_vt + 4 * 25, FakeAt(Stdcall(1, [a](GuestContext*, const std::vector<uint32_t>& x) {
        return x[0] == a ? 0xFFFFFFFFu : 0u;
    })));
    calls.clear();
    uint32_t archive = Archive(false);
    EXPECT_EQ(CallThiscall(0x49c00, Property(s), {archive, map, item}), 1u);
    // B is sent once per element, at item + 4 and item + 8, and A gets no call.
    EXPECT_EQ(calls, (std::vector<std::vector<uint32_t>>{{32, b, archive, map, item + 4}, {32, b, archive, map, item + 8}}));
}

TEST_F(StructPropertyTest, CatchRoutinesNameTheRoutineAndTheProperty) {
    // Each row holds the rethrow entry, the unwind entry 0x14 bytes after it, and the address of
    // the routine's name text.
    for (const PropertyCatchPair& p : std::initializer_list<PropertyCatchPair>{
             {0x46a74u, 0x46a88u, 0x236b14u}, {0x46b1bu, 0x46b2fu, 0x236b4cu}, {0x4a175u, 0x4a189u, 0x237758u},
             {0x4a474u, 0x4a488u, 0x2377b0u}})
        CheckPropertyCatchPair([this](uint32_t e, uint32_t b, uint32_t sp) { return EnterUntilThrow(e, b, sp); }, history, p);
}

}  // namespace
