// Configuration saving: keys, element keys and sections written, the kept property's key
// removed from its section, the reload of the saved class's subtree; the removal by key of
// a section map; setting one property from a text for a class.
#include <gtest/gtest.h>

#include <set>

#include "configuration_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kSave = 0x3f700, kLoad = 0x3dc70, kRemoveKey = 0x3f5f0, kFindAll = 0x3ad60,
                   kSetText = 0x3fae0;

struct SaveTest : ConfigFixture {
    uint32_t grand = 0, a = 0, b = 0, sibling = 0, outside = 0, list = 0;
    uint32_t object = 0;
    void SetUp() override {
        ConfigFixture::SetUp();
        grand = MakeClass(root, u"Grand", 0);
        a = MakeClass(grand, u"A", 0x4, u"Game");
        b = MakeClass(a, u"B", 0x4, u"Game", 80);
        sibling = MakeClass(a, u"Sibling", 0x4, u"Game");
        outside = MakeClass(grand, u"Outside", 0x4, u"Game");
        AddProperty(grand, u"Top", 0x4000, 60);
        AddProperty(a, u"Speed", 0x4000, 40);
        AddProperty(b, u"Arr", 0x4000, 44, 2);
        list = AddProperty(b, u"List", 0x4000, 64, 1, dyn_class);
        AddProperty(b, u"Ref", 0x4000, 52, 1, kept_class);
        AddProperty(b, u"Rate", 0x4000 | 0x40000, 56, 1, 0, a);
        AddProperty(b, u"Loose", 0x4000 | 0x10, 76);
        object = MakeObject(b, transient, u"Thing", 80);
        WriteWords(object + 40, {7, 8, 9, 0x5eed, 11});
        WriteGuestU32(object + 60, 12);
        SetDyn(object + 64, {21, 22});
        WriteGuestU32(object + 76, 13);
    }
};

TEST_F(SaveTest, WritesKeysElementKeysAndSectionsAndReloadsTheSubtree) {
    AddPair(u"Game", u"Pkg.B", u"Ref", u"old");
    AddPair(u"Game", u"Pkg.B", u"ref", u"older");
    AddPair(u"Game", u"Pkg.B", u"Keep", u"1");
    CallThiscall(kSave, object, {0x4000, 0});
    std::vector<std::vector<std::u16string>> expected{
        {u"Game", u"Pkg.B", u"Arr#0", u"8"},   {u"Game", u"Pkg.B", u"Arr#1", u"9"},
        {u"Game", u"Pkg.B", u"List#0", u"21"}, {u"Game", u"Pkg.B", u"List#1", u"22"},
        {u"Game", u"Pkg.A", u"Rate", u"11"},   {u"Game", u"Pkg.B", u"Loose", u"13"},
        {u"Game", u"Pkg.B", u"Speed", u"7"},   {u"Game", u"Pkg.B", u"Top", u"12"}};
    EXPECT_EQ(writes, expected);
    // The array's element texts come from the array property's own export of each index.
    EXPECT_EQ(array_exports, (std::vector<std::vector<uint32_t>>{{list, 0, object, object, 0}, {list, 1, object, object, 0}}));
    EXPECT_EQ(flushes, 1);
    // The kept property's pairs left the section; the rest are still found by key.
    std::set<std::u16string> keys;
    for (auto& [k, v] : Pairs(u"Game", u"Pkg.B")) keys.insert(k);
    EXPECT_EQ(keys, (std::set<std::u16string>{u"Keep", u"Arr#0", u"Arr#1", u"List#0", u"List#1", u"Loose", u"Speed",
                                              u"Top"}));
    // Defaults reloaded: every class under A (the topmost configurable ancestor), no other.
    std::set<std::u16string> sections;
    for (auto& r : reads) sections.insert(r[1]);
    EXPECT_EQ(sections, (std::set<std::u16string>{u"Pkg.A", u"Pkg.B", u"Pkg.Sibling"}));
    EXPECT_EQ(ReadGuestU32(Defaults(b) + 40), 7u);
    EXPECT_EQ(ReadGuestU32(Defaults(a) + 56), 0u);  // Rate is B's property

    // A later save of a one-element array leaves element 1's pair; a selection mask that
    // asks for more bits selects fewer properties.
    SetDyn(object + 64, {31});
    writes.clear();
    CallThiscall(kSave, object, {0x4010, Text(u"Mine")});
    EXPECT_EQ(writes, (std::vector<std::vector<std::u16string>>{{u"Mine", u"Pkg.B", u"Loose", u"13"}}));
    CallThiscall(kSave, object, {0x4000, 0});
    std::u16string v;
    EXPECT_TRUE(Lookup(u"Game", u"Pkg.B", u"List#0", &v));
    EXPECT_EQ(v, u"31");
    EXPECT_TRUE(Lookup(u"Game", u"Pkg.B", u"List#1", &v));
    EXPECT_EQ(v, u"22");
}

TEST_F(SaveTest, SavedDynamicArraysDoNotLoadBack) {
    // Saving writes element keys; loading reads the values of the plain key, so a saved
    // array comes back empty while the section holds no plain key.
    CallThiscall(kSave, object, {0x4000, 0});
    SetDyn(object + 64, {5, 6, 7});
    CallThiscall(kLoad, object, {1, 0, 0});
    EXPECT_EQ(DynValues(object + 64), std::vector<uint32_t>{});
    EXPECT_EQ(ReadWords(object + 44, 2), (std::vector<uint32_t>{8, 9}));
}

TEST_F(SaveTest, PerObjectSaveAndTheKeptPropertysNewSection) {
    uint32_t cls = MakeClass(root, u"Lamp", 0x4 | 0x400, u"LampCfg");
    AddProperty(cls, u"Target", 0x4000, 44, 1, kept_class);
    AddProperty(cls, u"Bright", 0x4000, 40);
    uint32_t package = MakeObject(MakeClass(root, u"Package", 0), 0, u"Level1");
    uint32_t lamp = MakeObject(cls, package, u"L1");
    WriteGuestU32(lamp + 40, 3);
    CallThiscall(kSave, lamp, {0x4000, 0});
    EXPECT_EQ(writes, (std::vector<std::vector<std::u16string>>{{u"Level1", u"L1", u"Bright", u"3"}}));
    EXPECT_NE(SectionMap(u"Level1", u"L1", false), 0u);
    // A kept property alone creates the section and writes nothing.
    uint32_t other = MakeObject(cls, package, u"L2");
    WriteGuestU32(cls + 1160, 0x404);
    WriteGuestU32(ReadGuestU32(cls + 56) + 44, 0);  // Target only
    writes.clear();
    CallThiscall(kSave, other, {0x4000, 0});
    EXPECT_TRUE(writes.empty());
    EXPECT_NE(SectionMap(u"Level1", u"L2", false), 0u);
    EXPECT_TRUE(Pairs(u"Level1", u"L2").empty());
    EXPECT_TRUE(asserts.empty());
    // A configuration that hands out no section map: the assertion, and nothing removed.
    CallThiscall(kSave, other, {0x4000, Text(u"NoMaps")});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x234f14, 0x2331b0, 1154}));
}

TEST_F(SaveTest, RemovalByKey) {
    const char16_t* keys[] = {u"Key", u"a", u"KEY", u"b", u"c", u"key", u"d", u"e", u"f", u"g", u"h"};
    for (size_t i = 0; i < std::size(keys); ++i) AddPair(u"F", u"S", keys[i], Digits(static_cast<uint32_t>(i)));
    uint32_t map = SectionMap(u"F", u"S", false);
    WriteGuestU32(map + 16, 128);  // more buckets than the pairs left need
    CallThiscall(0x38ae0, map);    // map_rehash_b over the 128 buckets
    uint32_t buckets = ReadGuestU32(map + 12);
    // The rehash's bucket allocation (its return 0x38afa) sees, above its two arguments and
    // the rehash's saved esi and edi, the return into the removal: inside its bytes.
    const uint32_t allocator_vtable = ReadGuestU32(ReadGuestU32(0x2961a0)), allocate = ReadGuestU32(allocator_vtable);
    std::vector<uint32_t> rehash_returns;
    WriteGuestU32(allocator_vtable, FakeAt([&](GuestContext* c) {
                      if (ReadGuestU32(c->esp) == 0x38afa) rehash_returns.push_back(ReadGuestU32(c->esp + 0x14));
                      LookupGuestFunction(allocate)(c);
                  }));
    EXPECT_EQ(CallThiscall(kRemoveKey, map, {Text(u"nothing")}), 0u);
    EXPECT_EQ(ReadGuestU32(map + 12), buckets);  // no rehash
    EXPECT_EQ(ReadGuestU32(map + 16), 128u);
    EXPECT_EQ(CallThiscall(kRemoveKey, map, {Text(u"kEy")}), 3u);
    EXPECT_EQ(ReadGuestU32(map + 4), 8u);
    EXPECT_EQ(ReadGuestU32(map + 16), 16u);  // halved while above 2 x 8 + 8
    ASSERT_EQ(rehash_returns.size(), 1u);
    EXPECT_GT(rehash_returns[0], kRemoveKey);
    EXPECT_LT(rehash_returns[0], 0x3f680u);  // elem20_array_destroy
    uint32_t out = AllocData(12), key = AllocData(12);
    for (const char16_t* k : {u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h"}) {
        WriteWords(out, {0, 0, 0});
        SetString(key, k);
        CallThiscall(kFindAll, map, {key, out});
        EXPECT_EQ(ReadGuestU32(out + 4), 1u) << std::string(1, static_cast<char>(k[0]));
    }
    WriteWords(out, {0, 0, 0});
    SetString(key, u"Key");
    CallThiscall(kFindAll, map, {key, out});
    EXPECT_EQ(ReadGuestU32(out + 4), 0u);
}

TEST_F(SaveTest, SettingAPropertyFromTextForAClass) {
    uint32_t speed = ReadGuestU32(a + 56);  // A's only property
    uint32_t other = MakeObject(b, transient, u"Other", 80), stranger = MakeObject(outside, transient, u"X");
    struct Case {
        uint32_t all, mode;
        bool objects_set, defaults_set;
    } cases[] = {{0, 0, false, true}, {1, 0, true, true}, {0, 1, false, false}, {1, 1, true, false}};
    for (const Case& k : cases) {
        WriteGuestU32(0x2c512c, k.mode);
        for (uint32_t o : {object, other, stranger, Defaults(a)}) WriteGuestU32(o + 40, 1);
        writes.clear();
        reloaded.clear();
        imports.clear();
        import_flags.clear();
        CallCdecl(kSetText, {Text(u"77"), a, speed, 40, k.all});
        // The text's imports take flags 1 (the reloads after the save take 0).
        size_t with_flag = 0;
        for (size_t i = 0; i < imports.size(); ++i)
            if (import_flags[i] == 1) {
                ++with_flag;
                EXPECT_EQ(imports[i].second, u"77");
            }
        EXPECT_EQ(with_flag, (k.objects_set ? 2u : 0u) + (k.defaults_set ? 1u : 0u));
        EXPECT_EQ(ReadGuestU32(object + 40), k.objects_set ? 77u : 1u);
        EXPECT_EQ(ReadGuestU32(other + 40), k.objects_set ? 77u : 1u);
        EXPECT_EQ(ReadGuestU32(stranger + 40), 1u);
        const std::map<uint32_t, int> told = k.objects_set ? std::map<uint32_t, int>{{object, 1}, {other, 1}}
                                                           : std::map<uint32_t, int>{};
        EXPECT_EQ(reloaded, told);
        // The defaults are saved as configuration: A's section gets the value.
        bool saved = std::find(writes.begin(), writes.end(),
                               std::vector<std::u16string>{u"Game", u"Pkg.A", u"Speed", u"77"}) != writes.end();
        EXPECT_EQ(saved, k.defaults_set);
        if (!k.defaults_set) EXPECT_EQ(ReadGuestU32(Defaults(a) + 40), 1u);
    }
    EXPECT_TRUE(asserts.empty());
}

TEST_F(SaveTest, SettingADynamicArrayElementGrowsTheArray) {
    WriteGuestU32(0x2c512c, 1);
    SetDyn(object + 64, {4});
    CallCdecl(kSetText, {Text(u"55"), b, list, 64 + 2 * 12, 1});
    EXPECT_EQ(DynValues(object + 64), (std::vector<uint32_t>{4, 0, 55}));
    // The property's own offset is element 0.
    CallCdecl(kSetText, {Text(u"57"), b, list, 64, 1});
    EXPECT_EQ(DynValues(object + 64), (std::vector<uint32_t>{57, 0, 55}));
    // An element below the array's first is not imported anywhere.
    imports.clear();
    CallCdecl(kSetText, {Text(u"56"), b, list, 64 - 12, 1});
    EXPECT_TRUE(imports.empty());
    EXPECT_EQ(DynValues(object + 64), (std::vector<uint32_t>{57, 0, 55}));
}


// An exception passing the guarded routines (at their first path name) appends each one's
// name, and the saved object's full name, innermost first.
TEST_F(SaveTest, GuardsNameTheRoutinesThatAnExceptionPasses) {
    bool pass = false;
    Fake(0x36b10, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>&) {  // object_path_name
        if (pass) PassHostGuards(c);
        pass = false;
        return Text(u"Pkg." + NameOf(ReadGuestU32(c->ecx + 32)));
    }));
    auto full_name_in = [this](size_t line) { return ReadWideText(history[line].args[1]); };
    uint32_t speed = ReadGuestU32(a + 56);

    pass = true;
    CallThiscall(kSave, object, {0x4000, 0});
    ExpectLines(history, {{0x229994, 0x234eec}, {0x22a69c}});
    EXPECT_EQ(full_name_in(1), Digits(object));

    // Setting a property for a class: the save of the class's defaults inside it.
    history.clear();
    pass = true;
    CallCdecl(kSetText, {Text(u"77"), a, speed, 40, 0});
    ExpectLines(history, {{0x229994, 0x234eec}, {0x22a69c}, {0x229994, 0x234f24}});
    EXPECT_EQ(full_name_in(1), Digits(Defaults(a)));

    // The reset names itself alone.
    WriteGuestU32(a + 1188, AddName(u"User", 744));
    history.clear();
    pass = true;
    CallCdecl(0x3e030, {a});
    ExpectLines(history, {{0x229994, 0x234a1c}});
}

}  // namespace TW_TEST_FILE_ID
