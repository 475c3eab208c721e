// Reference texts over the real token reader, host wcscasecmp, and fakes of the object
// lookups and path names.
#include <gtest/gtest.h>

#include <cwchar>
#include <map>
#include <string>
#include <tuple>

#include "property_catch_check.h"
#include "support/engine_fakes.h"

namespace {

// Lookups are answered from the two maps, so a test decides which names exist by filling them. The
// addresses in them are markers unless a test stores a record made by Made.
struct ReferenceTextTest : PropertyGuardFixture {
    std::map<std::u16string, uint32_t> objects, classes;
    // A finds entry is the lookup's first, second and fourth argument. A formats entry starts with
    // the address of the routine called, so one list shows both the kind and the order of the
    // calls.
    std::vector<std::vector<uint32_t>> finds, formats;
    uint32_t property = 0, item = 0, text = 0, meta = 0;

    // Widens the guest's 16-bit units one by one to the host's wchar_t, up to the zero unit, so
    // that the host comparison can read them.
    std::wstring Wide(uint32_t at) {
        std::wstring s;
        for (uint32_t c; (c = ReadGuestU16(at)) != 0; at += 2) s += static_cast<wchar_t>(c);
        return s;
    }
    void SetUp() override {
        PropertyGuardFixture::SetUp();
        WriteGuestU32(0x296190, 0x1D0001);
        WriteGuestU32(0x2c2efc, 0x1D0002);
        // Only the return address is popped; the arguments stay for the caller to remove, as with
        // any cdecl call.
        Fake(0x2f8b0, [](GuestContext* c) { c->esp += 4; });
        WriteWideText(0x22f750, u"None");
        meta = Made(64);
        WriteGuestU32(0x2f5a6c, meta);
        // A real comparison without regard to case, which the import row with "nONE" depends on.
        Fake(0x13660, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return static_cast<uint32_t>(wcscasecmp(Wide(a[0]).c_str(), Wide(a[1]).c_str()));
        }));
        // The text pointer is left out of finds because the text has already chosen the entry. A
        // name not in the map gives 0, and the match is case-sensitive.
        Fake(0x3b760, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
            finds.push_back({a[0], a[1], a[3]});
            auto it = objects.find(ReadWideText(a[2]));
            return it == objects.end() ? 0u : it->second;
        }));
        Fake(0x28040, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            auto it = classes.find(ReadWideText(a[1]));
            return it == classes.end() ? 0u : it->second;
        }));
        // Records the copy without doing it, so the destination buffer keeps its old content and
        // tests check the arguments instead.
        Fake(0x13670, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            formats.push_back({0x13670, a[0], a[1]});
            return a[0];
        }));
        // The four arguments are read from the stack past the return address, and the caller
        // removes them.
        Fake(0x138d0, [this](GuestContext* c) {
            formats.push_back({0x138d0, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12),
                               ReadGuestU32(c->esp + 16)});
            c->esp += 4;
        });
        // The result carries the low 12 bits of the object's address, so a test can tell which
        // object was asked for its path.
        Fake(0x36b10, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a, (std::vector<uint32_t>{0, 0}));
            return 0x1E0000u + (c->ecx & 0xFFF);
        }));
        property = Made(104);
        WriteGuestU32(property + 92, 0x7100);
        item = AllocData(16);
        text = AllocData(4096);
        classes[u"Mover"] = 0x7700;
        objects[u"Door1"] = 0x7800;
        objects[u"Lift.Car"] = 0x7900;
    }
    // Presets the item to 0xEEEE, which lets a test tell a stored 0 from an item never written.
    // The text is written at the same address each time, so results can be checked as offsets from
    // it.
    uint32_t Import(uint32_t routine, std::u16string_view input) {
        WriteWideText(text, input);
        WriteGuestU32(item, 0xEEEE);
        finds.clear();
        return CallThiscall(routine, property, {text, item, 0});
    }
    // An object, class record or property as made: its fields zeroed until the test gives them.
    uint32_t Made(uint32_t size) {
        const uint32_t r = AllocData(size);
        for (uint32_t k = 0; k < size; k += 4) WriteGuestU32(r + k, 0);
        return r;
    }
};

TEST_F(ReferenceTextTest, ExportWritesNoneOrClassAndPath) {
    WriteGuestU32(item, 0);
    CallThiscall(0x478b0, property, {0x1F0000, item, 0, 0});
    uint32_t object = Made(64), klass = Made(64), names = AllocData(64), entry = AllocData(64);
    WriteGuestU32(object + 36, klass);
    WriteGuestU32(klass + 32, 5);
    WriteGuestU32(0x381030, names);
    // Name index 5 selects the word at names + 4 * 5 = names + 20; the text itself begins 12 bytes
    // into the entry, as the expected entry + 12 shows.
    WriteGuestU32(names + 20, entry);
    WriteGuestU32(item, object);
    CallThiscall(0x478b0, property, {0x1F0000, item, 0, 0});
    EXPECT_EQ(formats, (std::vector<std::vector<uint32_t>>{{0x13670, 0x1F0000, 0x22f750},
                                                           {0x138d0, 0x1F0000, 0x237298, entry + 12, 0x1E0000 + (object & 0xFFF)}}));
}

TEST_F(ReferenceTextTest, ImportTable) {
    struct Row {
        std::u16string_view input;
        uint32_t result_taken;  // 0xFF: result 0
        uint32_t stored;
    };
    // The quoted form is 5 + 1 + 1000 + 1 = 1007 characters long, the count its row expects to be
    // taken.
    const std::u16string long_name(1000, u'x'), long_quoted = u"Mover'" + long_name + u"'";
    objects[long_name] = 0x7A00;
    const Row rows[] = {
        {u"nONE  ,", 4, 0},                 // no spaces skipped after the none word
        {u"Door1  )", 7, 0x7800},           // position of the first non-space
        {u"Door1", 5, 0x7800},
        {u"Lift.Car", 8, 0x7900},           // dots allowed
        {u"Nobody", 0xFF, 0},               // not found: 0 stored, 0 returned
        {u"Mover'Lift.Car',", 15, 0x7900},
        {u"Mover 'Door1'", 13, 0x7800},
        {u"Mover'Door1", 0xFF, 0xEEEE},     // no closing quote
        {u"Nothing'Door1'", 0xFF, 0xEEEE},  // no such class
        {u"(x", 0xFF, 0},                   // a single character token, not found
        {long_quoted, 1007, 0x7A00},        // the quoted name fills most of its own buffer
    };
    for (const Row& r : rows) {
        std::string s(r.input.begin(), r.input.end());
        // The count is in characters of two bytes: "Door1  )" stops at character 7, so the result
        // is text + 14.
        EXPECT_EQ(Import(0x47990, r.input), r.result_taken == 0xFF ? 0u : text + 2 * r.result_taken) << s;
        EXPECT_EQ(ReadGuestU32(item), r.stored) << s;
    }
    // A bare name is searched for with the property's own class at +92, while a name with a class
    // in front is searched for with that class instead.
    Import(0x47990, u"Door1");
    EXPECT_EQ(finds, (std::vector<std::vector<uint32_t>>{{0x7100, 0xFFFFFFFF, 0}}));
    Import(0x47990, u"Mover'Door1'");
    EXPECT_EQ(finds, (std::vector<std::vector<uint32_t>>{{0x7700, 0xFFFFFFFF, 0}}));
}

TEST_F(ReferenceTextTest, ClassReferencesKeepOnlyClassesOfTheMetaFamily) {
    uint32_t base = Made(64), derived = Made(64), other = Made(64), not_class = Made(64);
    // A record counts as a class when its word at +36 is the metaclass; +40 links it to its super
    // class. That makes Derived pass through Base, while Other has no such link.
    for (uint32_t c : {base, derived, other}) WriteGuestU32(c + 36, meta);
    WriteGuestU32(derived + 40, base);
    WriteGuestU32(not_class + 36, 0x4444);
    objects[u"Base"] = base;
    objects[u"Derived"] = derived;
    objects[u"Other"] = other;
    objects[u"Thing"] = not_class;
    WriteGuestU32(property + 100, base);
    struct Row {
        std::u16string_view input;
        uint32_t stored;
    };
    for (Row r : {Row{u"Base", base}, Row{u"Derived", derived}, Row{u"Other", 0}, Row{u"Thing", 0}, Row{u"None", 0}}) {
        // Other and Thing are found but refused: the item becomes 0 and the result is still a text
        // position. Only a failed lookup, as for Nobody below, returns 0.
        EXPECT_NE(Import(0x47c10, r.input), 0u);
        EXPECT_EQ(ReadGuestU32(item), r.stored);
    }
    EXPECT_EQ(Import(0x47c10, u"Nobody"), 0u);
    // Without a class at +100 nothing qualifies, so even Base is stored as 0.
    WriteGuestU32(property + 100, 0);
    EXPECT_NE(Import(0x47c10, u"Base"), 0u);
    EXPECT_EQ(ReadGuestU32(item), 0u);
}

TEST_F(ReferenceTextTest, CatchRoutinesNameTheRoutineAndTheClassImportOnlyItsName) {
    constexpr uint32_t kFrame = 0x03E00100;
    Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1E0000u; }));
    for (auto [rethrow, unwind, name_text, lines] : {std::tuple{0x47948u, 0x4795cu, 0x237258u, 2u},
                                                     {0x47ab4u, 0x47ac8u, 0x2372a8u, 2u}, {0x47cb9u, 0x47ccdu, 0x2372e0u, 1u}}) {
        WriteGuestU32(kFrame - 0x18, 0x00C0FFEE);
        EXPECT_EQ(EnterUntilThrow(rethrow, kFrame, kFrame - 0x40).object, kFrame - 0x14);
        // The first entry may have left records, and the count below is meant for the second entry
        // alone.
        history.clear();
        EnterUntilThrow(unwind, kFrame, kFrame - 0x40);
        ASSERT_EQ(history.size(), lines);
        EXPECT_EQ(history[0].args[1], name_text);
        EXPECT_EQ(history[0].return_address, unwind + 0xF);  // inside the funclet
        if (lines == 2) EXPECT_EQ(history[1].return_address, unwind + 0x25);
    }
}

// The guard each routine opens itself; the class reference's names the routine alone, as
// its catch routine does. Its row runs first, while the none word still compares unequal,
// and passes at the metaclass's registration on demand, inside its own guard only.
TEST_F(ReferenceTextTest, EachGuardedRoutineNamesItself) {
    objects[u"Thing"] = Made(64);
    // Clears the metaclass that SetUp stored, so that the class import has to ask for its
    // registration.
    WriteGuestU32(0x2f5a6c, 0);
    Fake(0x194a0, [](GuestContext* c) { c->esp += 4; });
    const uint32_t buffer = AllocData(256), none = AllocData(4);
    // An item holding 0 sends the export down its none path, where it calls the copy routine named
    // in its row.
    WriteGuestU32(none, 0);  // no object
    WriteWideText(text, u"Thing");
    CheckOwnGuards(property, {
        {0x47c10, {text, item, 0}, 0x18ee0, 0, 0x2372e0, false, true},
        {0x47990, {text, item, 0}, 0x13660, 0, 0x2372a8},
        {0x478b0, {buffer, none, 0, 0}, 0x13670, 0, 0x237258},
    });
}

}  // namespace
