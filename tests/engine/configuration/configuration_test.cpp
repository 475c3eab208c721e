// Configuration properties: loading by section, key and element key along the class chain,
// per-object sections, dynamic arrays from every value of a key, the reset from a defaults
// file with the reload of what it feeds, and the find-all of a section map.
#include <gtest/gtest.h>

#include "configuration_fakes.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the routines under test. The load and the find-all are called on an object or
// a map, while the reset and both casts take their subject as an ordinary argument.
constexpr uint32_t kLoad = 0x3dc70, kReset = 0x3e030, kCast96 = 0x36870, kCast100 = 0x36990, kFindAll = 0x3ad60;

struct ConfigTest : ConfigFixture {
    // The defaults are the common load: propagate 1 walks down the class chain, class 0 ends the
    // walk at the object's own class, and file 0 keeps the file named by that class.
    void Load(uint32_t object, uint32_t propagate = 1, uint32_t cls = 0, uint32_t file = 0) {
        CallThiscall(kLoad, object, {propagate, cls, file});
    }
};

TEST_F(ConfigTest, ClassChainsReadFromTheTopOfTheConfigurableRunDownward) {
    uint32_t top = MakeClass(root, u"Top", 0);  // not configurable: the run starts below it
    uint32_t a = MakeClass(top, u"A", 0x4);
    uint32_t b = MakeClass(a, u"B", 0x4);
    uint32_t c = MakeClass(b, u"C", 0x4, u"Game");
    // Top's section is not visited, so its 98 must not appear, yet Hidden is still a property of
    // A, B and C by inheritance and takes 97 from Pkg.C.
    AddProperty(top, u"Hidden", 0x4000, 52);
    AddProperty(a, u"Speed", 0x4000, 40);
    AddProperty(b, u"Size", 0x4000, 44);
    // Plain lacks the 0x4000 flag, so it stays 0 and causes no lookup although four sections offer
    // 99.
    AddProperty(b, u"Plain", 0, 48);
    for (const char16_t* s : {u"Pkg.Top", u"Pkg.A", u"Pkg.B", u"Pkg.C"}) AddPair(u"Game", s, u"Plain", u"99");
    AddPair(u"Game", u"Pkg.Top", u"Hidden", u"98");
    AddPair(u"Game", u"Pkg.A", u"Speed", u"11");
    AddPair(u"Game", u"Pkg.A", u"Size", u"12");  // not a property of A
    AddPair(u"Game", u"Pkg.B", u"Size", u"22");
    AddPair(u"Game", u"Pkg.B", u"Speed", u"21");
    AddPair(u"Game", u"Pkg.C", u"Speed", u"31");
    AddPair(u"Game", u"Pkg.C", u"Hidden", u"97");

    // The values are the words at 40, 44, 48 and 52. The sections list has one entry per property
    // looked up: two for A (Speed, Hidden) and three each for B and C, which add Size. In the
    // first case Speed goes 11, 21, 31, each level overwriting the last, and Size stays 22 because
    // C has no such key. With propagate 0 the B level is skipped, so Size stays 0.
    struct Case {
        uint32_t propagate, cls;
        std::vector<uint32_t> speed_size_plain_hidden;
        std::vector<std::u16string> sections_read;
    } cases[] = {
        // Lowest level wins; Size keeps B's value where C has none.
        {1, 0, {31, 22, 0, 97}, {u"Pkg.A", u"Pkg.A", u"Pkg.B", u"Pkg.B", u"Pkg.B", u"Pkg.C", u"Pkg.C", u"Pkg.C"}},
        {0, 0, {31, 0, 0, 97}, {u"Pkg.C", u"Pkg.C", u"Pkg.C"}},
        {1, b, {21, 22, 0, 0}, {u"Pkg.A", u"Pkg.A", u"Pkg.B", u"Pkg.B", u"Pkg.B"}},
        {1, top, {0, 0, 0, 0}, {}},
    };
    for (const Case& k : cases) {
        // A fresh object per case keeps a value loaded by one case from passing for the result of
        // the next.
        uint32_t o = MakeObject(c, transient, u"Thing");
        reads.clear();
        Load(o, k.propagate, k.cls);
        EXPECT_EQ(ReadWords(o + 40, 4), k.speed_size_plain_hidden);
        std::vector<std::u16string> sections;
        for (auto& r : reads) {
            EXPECT_EQ(r[0], u"Game");  // every level uses the object's class's file
            sections.push_back(r[1]);
        }
        EXPECT_EQ(sections, k.sections_read);
    }
}

TEST_F(ConfigTest, SectionOfTheDeclaringClassAndAGivenFile) {
    uint32_t a = MakeClass(root, u"A", 0x4, u"Game");
    uint32_t b = MakeClass(a, u"B", 0x4, u"Game");
    // The 0x40000 flag together with the declaring class sends the lookup to Pkg.A even for an
    // object of class B, so B's 9 is ignored at both levels of the walk.
    AddProperty(a, u"Rate", 0x4000 | 0x40000, 40, 1, 0, a);
    AddPair(u"Game", u"Pkg.A", u"Rate", u"7");
    AddPair(u"Game", u"Pkg.B", u"Rate", u"9");
    AddPair(u"Other", u"Pkg.A", u"Rate", u"5");
    uint32_t o = MakeObject(b, transient, u"Thing");
    Load(o);
    EXPECT_EQ(ReadGuestU32(o + 40), 7u);
    for (auto& r : reads) EXPECT_EQ(r[1], u"Pkg.A");
    // A file given by the caller replaces the class's Game but leaves the choice of section alone:
    // Pkg.A in Other holds 5, which overwrites the 7 loaded before.
    Load(o, 1, 0, Text(u"Other"));
    EXPECT_EQ(ReadGuestU32(o + 40), 5u);
}

TEST_F(ConfigTest, PerObjectSectionsAndFiles) {
    // With 0x400 the section is the object's own name. The file is then the name of the package
    // holding the object, or the class's configuration name for an object in the transient
    // package. The class defaults still use the class's section, hence the three values 3, 4 and 5
    // below.
    uint32_t cls = MakeClass(root, u"Light", 0x4 | 0x400, u"LightCfg");
    AddProperty(cls, u"Bright", 0x4000, 40);
    uint32_t package = MakeObject(MakeClass(root, u"Package", 0), 0, u"Level1");
    AddPair(u"Level1", u"Lamp", u"Bright", u"3");
    AddPair(u"LightCfg", u"Lamp", u"Bright", u"4");
    AddPair(u"LightCfg", u"Pkg.Light", u"Bright", u"5");
    uint32_t in_package = MakeObject(cls, package, u"Lamp");
    uint32_t in_transient = MakeObject(cls, transient, u"Lamp");
    Load(in_package);
    Load(in_transient);
    Load(Defaults(cls));
    EXPECT_EQ(ReadGuestU32(in_package + 40), 3u);
    EXPECT_EQ(ReadGuestU32(in_transient + 40), 4u);
    EXPECT_EQ(ReadGuestU32(Defaults(cls) + 40), 5u);
}

TEST_F(ConfigTest, DynamicArraysTakeEveryValueOfTheirKeyInStoredOrder) {
    uint32_t cls = MakeClass(root, u"Bag", 0x4, u"Game");
    AddProperty(cls, u"List", 0x4000, 40, 1, dyn_class);
    AddPair(u"Game", u"Pkg.Bag", u"List", u"5");
    AddPair(u"Game", u"Pkg.Bag", u"Other", u"1");
    AddPair(u"Game", u"Pkg.Bag", u"list", u"6");
    AddPair(u"Game", u"Pkg.Bag", u"LIST", u"");
    AddPair(u"Game", u"Pkg.Bag", u"List", u"7");
    uint32_t o = MakeObject(cls, transient, u"Thing");
    // Six old elements against four pairs show that the load replaces the array rather than
    // appending to it or leaving a tail.
    SetDyn(o + 40, {1, 2, 3, 4, 5, 6});
    imports.clear();
    Load(o);
    // Keys match without regard to case and the pair for Other is skipped. The empty value still
    // takes an element, which reads 0, so 7 lands at index 3.
    EXPECT_EQ(DynValues(o + 40), (std::vector<uint32_t>{5, 6, 0, 7}));
    ASSERT_EQ(imports.size(), 4u);
    EXPECT_EQ(imports[2].second, u"");  // the empty value imports the empty text
    EXPECT_EQ(import_flags, (std::vector<uint32_t>{0, 0, 0, 0}));
    // A section without the key empties the array; no section leaves it.
    uint32_t other = MakeClass(root, u"Sack", 0x4, u"Game");
    AddProperty(other, u"List", 0x4000, 40, 1, dyn_class);
    AddPair(u"Game", u"Pkg.Sack", u"Else", u"1");
    uint32_t emptied = MakeObject(other, transient, u"S1");
    SetDyn(emptied + 40, {8, 9});
    Load(emptied);
    EXPECT_EQ(DynValues(emptied + 40), std::vector<uint32_t>{});
    uint32_t lone = MakeClass(root, u"Crate", 0x4, u"Game");
    AddProperty(lone, u"List", 0x4000, 40, 1, dyn_class);
    uint32_t kept = MakeObject(lone, transient, u"C1");
    SetDyn(kept + 40, {8, 9});
    Load(kept);
    EXPECT_EQ(DynValues(kept + 40), (std::vector<uint32_t>{8, 9}));
}

TEST_F(ConfigTest, FixedArraysUseElementKeysAndKeptPropertiesAreLeftAlone) {
    uint32_t cls = MakeClass(root, u"Grid", 0x4, u"Game");
    AddProperty(cls, u"Arr", 0x4000, 40, 3);
    AddProperty(cls, u"Ref", 0x4000, 52, 1, kept_class);
    AddPair(u"Game", u"Pkg.Grid", u"Arr#0", u"10");
    AddPair(u"Game", u"Pkg.Grid", u"Arr#2", u"12");
    AddPair(u"Game", u"Pkg.Grid", u"Arr", u"99");
    AddPair(u"Game", u"Pkg.Grid", u"Ref", u"98");
    // Element n is read from the key with #n appended. Arr#1 has no pair, so the 2 stays; the
    // plain Arr key is not used for a fixed array, and the 4 in Ref survives its pair of 98.
    uint32_t o = MakeObject(cls, transient, u"G");
    WriteWords(o + 40, {1, 2, 3, 4});
    Load(o);
    EXPECT_EQ(ReadWords(o + 40, 4), (std::vector<uint32_t>{10, 2, 12, 4}));
}

TEST_F(ConfigTest, CastsFollowTheClassChain) {
    uint32_t sub = MakeClass(dyn_class, u"SubArray", 0);
    uint32_t p = AddProperty(MakeClass(root, u"Holder", 0), u"P", 0, 40);
    struct Case {
        uint32_t cls, cast96, cast100;
    } cases[] = {{dyn_class, 1, 0}, {sub, 1, 0}, {kept_class, 0, 1}, {int_class, 0, 0}};
    for (const Case& k : cases) {
        // The word at 36 is the object's class, so rewriting it lets one property stand for each
        // class in turn. SubArray passes the first cast only through its parent.
        WriteGuestU32(p + 36, k.cls);
        EXPECT_EQ(CallCdecl(kCast96, {p}), k.cast96 ? p : 0u);
        EXPECT_EQ(CallCdecl(kCast100, {p}), k.cast100 ? p : 0u);
    }
    EXPECT_EQ(CallCdecl(kCast96, {0}), 0u);
}

TEST_F(ConfigTest, FindAllCopiesEveryValueOfTheKeyNewestFirst) {
    AddPair(u"F", u"S", u"Key", u"one");
    AddPair(u"F", u"S", u"Other", u"x");
    AddPair(u"F", u"S", u"KEY", u"two");
    AddPair(u"F", u"S", u"", u"blank");
    uint32_t map = SectionMap(u"F", u"S", false);
    uint32_t key = AllocData(12), out = AllocData(12);
    SetString(key, u"key");
    SetDyn(out, {});
    // The output header must start as an empty array, because the find-all appends to what it is
    // handed.
    WriteWords(out, {0, 0, 0});
    CallThiscall(kFindAll, map, {key, out});
    ASSERT_EQ(ReadGuestU32(out + 4), 2u);
    EXPECT_GE(ReadGuestU32(out + 8), 2u);
    EXPECT_EQ(StringText(ReadGuestU32(out)), u"two");
    // Each string takes 12 bytes, so the second result begins at offset 12.
    EXPECT_EQ(StringText(ReadGuestU32(out) + 12), u"one");
    // An empty key string finds the pairs of the empty key.
    SetString(key, u"");
    CallThiscall(kFindAll, map, {key, out});
    // The output was not cleared after the first call, so the blank value joins the two earlier
    // ones as the third element, at offset 24.
    ASSERT_EQ(ReadGuestU32(out + 4), 3u);
    EXPECT_EQ(StringText(ReadGuestU32(out) + 24), u"blank");
}

TEST_F(ConfigTest, ResetCopiesTheDefaultsSectionAndReloadsTheSubtree) {
    AddName(u"Name743", 743);
    uint32_t base = MakeClass(root, u"Base", 0x4, u"Name743");
    uint32_t cls = MakeClass(base, u"Input", 0x4);
    // The word at 1188 is the configuration name's index, and it decides the defaults file: 744
    // reads DefaultsA.ini and 745 reads DefaultsB.ini.
    WriteGuestU32(cls + 1188, AddName(u"User", 744));
    uint32_t sub = MakeClass(cls, u"SubInput", 0x4, u"Other");
    uint32_t outside = MakeClass(base, u"Outside", 0x4);
    AddProperty(base, u"Speed", 0x4000, 40);
    // Each line is split at its first separator. A line without one is skipped, an empty value is
    // still written, and later separators stay in the value, giving a~b for Two.
    section_texts[{u"DefaultsA.ini", u"Pkg.Input"}] = {u"Speed~5", u"NoSeparator", u"Empty~", u"Two~a~b"};
    uint32_t o1 = MakeObject(cls, transient, u"I1"), o2 = MakeObject(sub, transient, u"I2");
    uint32_t o3 = MakeObject(outside, transient, u"O1");
    // SubInput names its own file, Other, so this pair under User must not reach it when the
    // subtree is reloaded.
    AddPair(u"User", u"Pkg.SubInput", u"Speed", u"6");
    CallCdecl(kReset, {cls});
    EXPECT_EQ(writes, (std::vector<std::vector<std::u16string>>{{u"User", u"Pkg.Input", u"Speed", u"5"},
                                                               {u"User", u"Pkg.Input", u"Empty", u""},
                                                               {u"User", u"Pkg.Input", u"Two", u"a~b"}}));
    EXPECT_EQ(ReadGuestU32(Defaults(cls) + 40), 5u);
    EXPECT_EQ(ReadGuestU32(o1 + 40), 5u);
    EXPECT_EQ(ReadGuestU32(Defaults(sub) + 40), 0u);  // its own file holds nothing
    EXPECT_EQ(ReadGuestU32(Defaults(outside) + 40), 0u);
    // Objects of the class and of its subclass are each told once, even where the value did not
    // change, as for o2. The object of the sibling class is not told.
    EXPECT_EQ(reloaded, (std::map<uint32_t, int>{{o1, 1}, {o2, 1}}));
    EXPECT_EQ(ReadGuestU32(o3 + 40), 0u);
    EXPECT_TRUE(asserts.empty());

    // The second defaults file, and a defaults size that disagrees with the class.
    WriteGuestU32(cls + 1188, AddName(u"Net", 745));
    section_texts[{u"DefaultsB.ini", u"Pkg.Input"}] = {u"Speed~8"};
    WriteGuestU32(cls + 1244, 60);
    writes.clear();
    CallCdecl(kReset, {cls});
    EXPECT_EQ(writes, (std::vector<std::vector<std::u16string>>{{u"Net", u"Pkg.Input", u"Speed", u"8"}}));
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bfc, 0x229c20, 491}));
    EXPECT_EQ(ReadGuestU32(Defaults(cls) + 40), 8u);  // loaded after the report all the same

    // Any other configuration name changes nothing.
    writes.clear();
    reloaded.clear();
    WriteGuestU32(cls + 1188, 743);
    CallCdecl(kReset, {cls});
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(reloaded.empty());
}

// An exception passing a dynamic-array load destroys the locals alive at that point (the
// key string during the find-all, the array of found values during the imports), then
// names the routine and the object.
TEST_F(ConfigTest, AnExceptionInADynamicArrayLoadDestroysItsLocalsAndNamesTheObject) {
    uint32_t cls = MakeClass(root, u"Bag", 0x4, u"Game");
    AddProperty(cls, u"List", 0x4000, 40, 1, dyn_class);
    AddPair(u"Game", u"Pkg.Bag", u"List", u"5");
    uint32_t o = MakeObject(cls, transient, u"Thing");
    // The unwind actions registered on the guest stack: (routine, this) from the innermost.
    auto actions = [this](GuestContext* c) {
        // The walk follows the chain of exception records from the thread's head to the 0xFFFFFFFF
        // end mark, newest first. It keeps records with the handler 0x10fe0, whose next two words
        // are the cleanup routine and its object.
        std::vector<std::pair<uint32_t, uint32_t>> held;
        for (uint32_t r = ReadGuestU32(c->fs_base); r != 0xFFFFFFFF; r = ReadGuestU32(r))
            if (ReadGuestU32(r + 4) == 0x10fe0) held.push_back({ReadGuestU32(r + 8), ReadGuestU32(r + 12)});
        return held;
    };
    uint32_t key_string = 0, found = 0;
    std::vector<std::pair<uint32_t, uint32_t>> during_find, during_import;
    Fake(0x114a0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {  // construct_text
        key_string = c->ecx;
        SetString(c->ecx, ReadWideText(a[0]));
        return c->ecx;
    }));
    Fake(0x2f6a0, Cdecl(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {  // hash, in the find-all
        during_find = actions(c);
        return HostHash(ReadWideText(a[0]));
    }));
    // The address of the found values is learned only when this routine is called, so the later
    // check that it is not zero also proves that the array was destroyed.
    Fake(0x122a0, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {  // wide_string_array_destroy
        found = c->ecx;
        return 0u;
    }));
    // The element property's import throws.
    const uint32_t element = ReadGuestU32(ReadGuestU32(cls + 56) + 92);
    // The element property gets its own copy of the method table, so the throwing import in slot
    // 34 affects no other property that shares the original table.
    uint32_t element_vt = AllocData(4 * 48);
    for (uint32_t i = 0; i < 48; ++i) WriteGuestU32(element_vt + 4 * i, ReadGuestU32(property_vt + 4 * i));
    WriteGuestU32(element_vt + 4 * 34, FakeAt(Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>&) {
        // The records have to be read before the exception passes, since unwinding takes them off
        // the chain.
        during_import = actions(c);
        PassHostGuards(c);
        return 0u;
    })));
    WriteGuestU32(element, element_vt);
    Load(o);
    ASSERT_NE(key_string, 0u);
    ASSERT_NE(found, 0u);
    // During the find-all both locals are alive, the key string innermost. By the imports the key
    // string is already gone and only the found values remain to be destroyed.
    EXPECT_EQ(during_find, (std::vector<std::pair<uint32_t, uint32_t>>{{0x12000, key_string}, {0x122a0, found}}));
    EXPECT_EQ(during_import, (std::vector<std::pair<uint32_t, uint32_t>>{{0x122a0, found}}));
    ExpectLines(history, {{0x229994, 0x2349f4}, {0x22a69c}});
}

}  // namespace TW_TEST_FILE_ID
