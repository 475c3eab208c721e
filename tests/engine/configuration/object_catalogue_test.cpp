// The object catalogue: language files found through the path list, read once per
// language, the fallback section, the parenthesis cases, named entries that make their
// names permanent, the second file search, and finds by class and meta class.
#include <gtest/gtest.h>

#include "configuration_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kRefresh = 0x3ea20, kFind = 0x3f160, kAfterBool = 0x3ee11;
constexpr uint32_t kEntries = 0x3850f4, kNames = 0x385140, kCatalogueLanguage = 0x385070, kLanguage = 0x2970f0;

struct CatalogueTest : ConfigFixture {
    std::map<std::u16string, std::vector<std::u16string>> listings;  // pattern -> file names
    std::vector<std::u16string> patterns, sections_read;
    uint32_t base = 0, weapon = 0, class44b = 0, paths = 0;

    uint32_t StringArray(const std::vector<std::u16string>& texts) {
        uint32_t n = static_cast<uint32_t>(texts.size());
        uint32_t data = AllocData(12 * n + 12);
        heap_blocks[data] = 12 * n + 12;  // the catalogue frees it through the allocator
        for (uint32_t i = 0; i < n; ++i) SetString(data + 12 * i, texts[i]);
        return data;
    }
    void SetPaths(const std::vector<std::u16string>& list) {
        uint32_t system = AllocData(96);
        WriteWords(system + 84, {StringArray(list), static_cast<uint32_t>(list.size())});
        WriteWords(0x2c2f10, {system});
    }

    void SetUp() override {
        ConfigFixture::SetUp();
        const std::pair<uint32_t, const char16_t*> texts[] = {
            {0x22b37c, u"%s%s"},      {0x234de0, u"*.u"},         {0x234dd4, u"*.int"},
            {0x234dcc, u".%s"},       {0x234db0, u".INT"},        {0x234dbc, u"Public"},
            {0x232c80, u"Object"},    {0x234d30, u"Prefs"},       {0x234da4, u"Name="},
            {0x234d94, u"Class="},    {0x234d7c, u"MetaClass="},  {0x234d60, u"Description="},
            {0x234d48, u"Extra="},    {0x234d1c, u"Caption="},    {0x234d0c, u"Parent="},
            {0x234cf8, u"Cat="},      {0x234ce0, u"Immediate="},  {0x234cd0, u"*.*"},
            {0x2319b8, u".ini"},      {0x234cc8, u".u"},          {0x234cbc, u".int"},
            {0x232920, u"Music"},     {0x2303fc, u"."}};
        for (auto [address, text] : texts) WriteWideText(address, text);
        WriteWideText(kLanguage, u"DEU");
        WriteWideText(kCatalogueLanguage, u"");
        WriteWords(kEntries, {0, 0, 0});
        WriteWords(kNames, {0, 0, 0});
        weapon = MakeClass(root, u"Weapon", 0);
        class44b = MakeClass(root, u"Sound", 0);
        WriteWords(0x3850e4, {class44b});
        base = Text(u"D:");
        Fake(0x4b190, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return base; }));
        // The file manager's slot 10: (result array, pattern, files, directories).
        uint32_t manager_vt = AllocData(4 * 16), manager = AllocData(8);
        WriteGuestU32(manager_vt + 40, FakeAt(Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
            EXPECT_EQ((std::vector<uint32_t>{a[2], a[3]}), (std::vector<uint32_t>{1, 0}));
            std::u16string pattern = ReadWideText(a[1]);
            patterns.push_back(pattern);
            const std::vector<std::u16string>& files = listings[pattern];
            uint32_t n = static_cast<uint32_t>(files.size());
            WriteWords(a[0], {StringArray(files), n, n});
            return 0u;
        })));
        WriteWords(manager, {manager_vt});
        WriteWords(0x2961a4, {manager});
        // Record arrays emptied (slack 0); a 60-byte record copied string by string.
        for (uint32_t empty : {0x3d910u, 0x3d9d0u})
            Fake(empty, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                EXPECT_EQ(a[0], 0u);
                WriteWords(c->ecx, {0, 0, 0});
                return 0u;
            }));
        Fake(0x3a7e0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            for (uint32_t f = 0; f < 5; ++f) SetString(c->ecx + 12 * f, StringText(a[0] + 12 * f));
            return c->ecx;
        }));
        // wide_string_split: (separator string, left or 0, right or 0, from end) -> found.
        Fake(0x3b1b0, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            std::u16string t = StringText(c->ecx), sep = StringText(a[0]);
            size_t at = a[3] ? t.rfind(sep) : t.find(sep);
            if (at == std::u16string::npos) return 0u;
            if (a[1]) SetString(a[1], t.substr(0, at));
            if (a[2]) SetString(a[2], t.substr(at + sep.size()));
            return 1u;
        }));
        Fake(0x23a80, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // wide_string_concat
            SetString(a[0], StringText(c->ecx) + StringText(a[1]));
            return a[0];
        }));
        Fake(0x948f0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // wide_string_assign
            SetString(c->ecx, StringText(a[0]));
            return c->ecx;
        }));
        Fake(0x15770, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // assign_text
            SetString(c->ecx, ReadWideText(a[0]));
            return c->ecx;
        }));
        Fake(0x121b0, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {  // wide_string_array_remove
            EXPECT_EQ(a[0], 0u);
            WriteGuestU32(c->ecx + 4, ReadGuestU32(c->ecx + 4) - a[1]);
            return 0u;
        }));
        Fake(0x11e90, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {  // dyn_array_destroy_elem2
            WriteWords(c->ecx, {0, 0, 0});
            return 0u;
        }));
        // Field parsers: "Key=value" pairs separated by commas.
        auto field = [this](uint32_t stream, uint32_t key, std::u16string* value) {
            std::u16string s = u"," + ReadWideText(stream), k = u"," + ReadWideText(key);
            size_t at = s.find(k);
            if (at == std::u16string::npos) return false;
            size_t from = at + k.size(), end = s.find(u',', from);
            *value = s.substr(from, end == std::u16string::npos ? std::u16string::npos : end - from);
            return true;
        };
        Fake(0x31760, Cdecl(3, [this, field](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string v;
            if (!field(a[0], a[1], &v)) return 0u;
            SetString(a[2], v);
            return 1u;
        }));
        Fake(0x30b80, Cdecl(3, [this, field](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string v;
            if (!field(a[0], a[1], &v)) return 0u;
            WriteGuestU32(a[2], names.count(v) ? names[v] : AddName(v));
            return 1u;
        }));
        Fake(0x30db0, Cdecl(3, [this, field](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string v;
            if (!field(a[0], a[1], &v)) return 0u;
            WriteGuestU32(a[2], Fold(v) == u"true" ? 1 : 0);
            return 1u;
        }));
        // Configuration reads of the catalogue section are counted per file.
        SetPaths({u"\\System\\*.u", u"\\NoPattern\\*.x"});
        listings[u"D:\\System\\*.int"] = {u"Core.int", u"Engine.int"};
    }
    void Section(const std::u16string& file, std::vector<std::u16string> lines) {
        section_texts[{file, u"Public"}] = std::move(lines);
    }
    std::vector<std::vector<std::u16string>> Entries(uint32_t array = kEntries) {
        std::vector<std::vector<std::u16string>> out;
        for (uint32_t i = 0; i < ReadGuestU32(array + 4); ++i) {
            std::vector<std::u16string> e;
            for (uint32_t f = 0; f < 5; ++f) e.push_back(StringText(ReadGuestU32(array) + 60 * i + 12 * f));
            out.push_back(e);
        }
        return out;
    }
    uint32_t Find(uint32_t out, uint32_t cls, uint32_t meta, uint32_t force = 0) {
        return CallCdecl(kFind, {out, cls, meta, force});
    }
    void ExpectUnwoundFrom(uint32_t thrower, const std::vector<std::u16string>& want);
};

TEST_F(CatalogueTest, LanguageFilesReadOncePerLanguageWithTheFallbackSection) {
    Section(u"D:\\System\\D:Core.DEU", {u"Object~(Name=Rifle,Class=Weapon,MetaClass=Pkg.Sound,Description=Gun)",
                                       u"NoSeparatorHere", u"Other~Name=X,Class=Weapon"});
    Section(u"D:\\System\\D:Engine.INT", {u"object~Name=Pistol,Class=weapon", u"Object~(Name=Knife,Class=Weapon",
                                         u"Object~Name=Axe,Class=Weapon)"});
    listings[u"*.*"] = {};
    uint32_t out = MakeArray(0, 0, 0);
    Find(out, weapon, 0);
    EXPECT_EQ(Entries(), (std::vector<std::vector<std::u16string>>{
                             {u"Rifle", u"Weapon", u"Pkg.Sound", u"Gun", u""},
                             {u"Pistol", u"weapon", u"", u"", u""},
                             {u"Knife", u"Weapon", u"", u"", u""},
                             {u"Axe", u"Weapon", u"", u"", u""}}));
    // The first path has the pattern part, the second none; each language file is tried
    // under the language, then the fallback.
    EXPECT_EQ(patterns, (std::vector<std::u16string>{u"D:\\System\\*.int", u"*.*"}));
    // Without a meta class only entries with an empty meta-class path match.
    EXPECT_EQ(Entries(out), (std::vector<std::vector<std::u16string>>{{u"Pistol", u"weapon", u"", u"", u""},
                                                                     {u"Knife", u"Weapon", u"", u"", u""},
                                                                     {u"Axe", u"Weapon", u"", u"", u""}}));
    EXPECT_EQ(ReadWideText(kCatalogueLanguage), u"DEU");
    // A second find in the same language (another case) reads nothing again and appends.
    patterns.clear();
    WriteWideText(kLanguage, u"deu");
    Find(out, weapon, class44b);
    EXPECT_TRUE(patterns.empty());
    ASSERT_EQ(ReadGuestU32(out + 4), 4u);
    EXPECT_EQ(Entries(out)[3][0], u"Rifle");
    // A forced find, or a new language, reads again.
    Find(out, weapon, class44b, 1);
    EXPECT_EQ(patterns.size(), 2u);
    WriteWideText(kLanguage, u"FRA");
    Find(out, weapon, class44b);
    EXPECT_EQ(patterns.size(), 4u);
    EXPECT_EQ(ReadWideText(kCatalogueLanguage), u"FRA");
    EXPECT_EQ(Entries().size(), 3u);  // Core has no FRA section and no fallback section
    EXPECT_TRUE(asserts.empty());
}

TEST_F(CatalogueTest, NamedEntriesMakeTheirNamesPermanent) {
    Section(u"D:\\System\\D:Core.DEU",
            {u"Prefs~(Caption=Audio,Parent=Options,Class=Weapon,Cat=AudioCat,Immediate=True)",
             u"Prefs~Caption=NoName,Immediate=false"});
    listings[u"*.*"] = {};
    CallCdecl(kRefresh, {1});
    ASSERT_EQ(ReadGuestU32(kNames + 4), 2u);
    uint32_t first = ReadGuestU32(kNames), second = first + 44;
    EXPECT_EQ((std::vector<std::u16string>{StringText(first), StringText(first + 12), StringText(first + 24)}),
              (std::vector<std::u16string>{u"Audio", u"Options", u"Weapon"}));
    uint32_t name = names[u"AudioCat"];
    EXPECT_EQ(ReadWords(first + 36, 2), (std::vector<uint32_t>{name, 1}));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(name_entries + 4 * name) + 4) & 0x4000000, 0x4000000u);
    // Without the name field the index stays 0, and name 0 is the one made permanent.
    EXPECT_EQ(ReadWords(second + 36, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(name_entries) + 4) & 0x4000000, 0x4000000u);
}

TEST_F(CatalogueTest, SecondSearchAddsAnEntryPerFileWithAKeptExtension) {
    listings[u"*.*"] = {u"Music.Theme.umx", u"NoSeparator", u"Code.u", u"Setup.Old.INI", u"Text.int", u"Song.ogg"};
    std::vector<uint32_t> empty_data;
    Fake(0x11e90, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {  // dyn_array_destroy_elem2
        if (ReadGuestU32(c->ecx + 4) == 0) empty_data.push_back(ReadGuestU32(c->ecx));
        WriteWords(c->ecx, {0, 0, 0});
        return 0u;
    }));
    CallCdecl(kRefresh, {1});
    EXPECT_EQ(Entries(), (std::vector<std::vector<std::u16string>>{{u"Theme.umx", u"Music", u"Pkg.Sound", u"", u""},
                                                                  {u"ogg", u"Music", u"Pkg.Sound", u"", u""}}));
    // The right part of the name without a separator is destroyed as the empty string it
    // began as, with no storage to give back.
    EXPECT_EQ(empty_data, std::vector<uint32_t>{0});
}

TEST_F(CatalogueTest, PathsThatDoNotFitAreSkipped) {
    // A base that leaves no room for the file names: nothing is listed or read.
    base = Text(std::u16string(250, u'B'));
    listings[u"*.*"] = {};
    CallCdecl(kRefresh, {1});
    EXPECT_EQ(patterns, (std::vector<std::u16string>{u"*.*"}));
    // Room for the listing but not for a file's path.
    base = Text(std::u16string(240, u'B'));
    listings[std::u16string(240, u'B') + u"\\System\\*.int"] = {u"Core.int"};
    patterns.clear();
    CallCdecl(kRefresh, {1});
    EXPECT_EQ(patterns.size(), 2u);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(CatalogueTest, EntryAfterTheFlagOfANamedEntry) {
    // Enter as parse_bool_value returns for a named entry: the entry's name is made
    // permanent and the walk goes on to the next line and on to the end.
    listings[u"*.*"] = {u"A.B.umx"};
    SetPaths({});
    uint32_t record = AllocData(44);
    uint32_t name = AddName(u"Flagged");
    WriteGuestU32(record + 36, name);
    PrepareCall({0});
    const uint32_t top = ctx.esp;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0xFE00FFF4);  // stands for the saved ebp
    ctx.ebp = ctx.esp;
    ctx.esp -= 12;
    const uint32_t head = ReadGuestU32(kpcr);
    WriteWords(ctx.esp, {head, 0x19b2f0, 0});
    WriteGuestU32(kpcr, ctx.esp);
    const uint32_t locals = 2048 + 0x10000 + 5 * 12 + 6 * 4 + 16;
    ctx.esp -= locals;
    const uint32_t low = ctx.esp;
    ctx.esp -= 12;
    WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
    WriteGuestU32(ctx.ebp - 0x10, ctx.esp);
    // One line left after the current one: an entry line.
    uint32_t section = low + 2048;
    WriteWideText(section, u"Prefs");
    WriteWideText(section + 2 * 6, u"Object~Name=Late,Class=Weapon");
    WriteGuestU16(section + 2 * 36, 0);
    const uint32_t state = low + 2048 + 0x10000 + 5 * 12;
    WriteWords(state, {0, 0, 0, 0, 5, base});                              // path and file index, ..., line length
    WriteWords(low + 2048 + 0x10000, {0, 0, 0});                            // an empty file list
    ctx.esp -= 12;  // parse_bool_value's arguments
    ctx.esi = record;
    ctx.edi = section;
    ctx.ebx = 0x1f0beef;
    LookupGuestFunction(kAfterBool)(&ctx);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(name_entries + 4 * name) + 4) & 0x4000000, 0x4000000u);
    EXPECT_EQ(Entries(), (std::vector<std::vector<std::u16string>>{{u"Late", u"Weapon", u"", u"", u""},
                                                                  {u"B.umx", u"Music", u"Pkg.Sound", u"", u""}}));
    EXPECT_EQ(ctx.esp, top + 4);
    EXPECT_EQ((std::vector<uint32_t>{ctx.ebx, ctx.esi, ctx.edi}),
              (std::vector<uint32_t>{kSentinelEbx, kSentinelEsi, kSentinelEdi}));
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

// An exception passing the refresh from the stand-in at `thrower` destroys what it holds,
// innermost first, before the guard's catch (state 0) sees it: the strings (their texts in
// `want` in the order destroyed), then the file list that is open, of two names.
void CatalogueTest::ExpectUnwoundFrom(uint32_t thrower, const std::vector<std::u16string>& want) {
    Section(u"D:\\System\\D:Core.DEU", {u"Object~Name=Rifle,Class=Weapon"});
    listings[u"*.*"] = {u"Music.Theme.umx", u"Other.ogg"};
    std::vector<std::u16string> destroyed;
    uint32_t list = 0, list_storage = 0, removed = 0, frame_state = 0xFFFF;
    Fake(0x11e90, Stdcall(0, [&](GuestContext* ctx, const std::vector<uint32_t>&) {
        destroyed.push_back(StringText(ctx->ecx));
        WriteWords(ctx->ecx, {0, 0, 0});
        return 0u;
    }));
    Fake(0x121b0, Stdcall(2, [&](GuestContext* ctx, const std::vector<uint32_t>& a) {
        EXPECT_EQ(a[0], 0u);
        list = ctx->ecx;
        list_storage = ReadGuestU32(ctx->ecx);
        removed = a[1];
        WriteGuestU32(ctx->ecx + 4, ReadGuestU32(ctx->ecx + 4) - a[1]);
        return 0u;
    }));
    // The registrations passed innermost first, as the search passes them, up to the
    // refresh's own guard; then the exception leaves the guest path.
    Fake(thrower, [&](GuestContext* ctx) {
        const uint32_t record = AllocData(32);
        WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, AllocData(16)});
        for (uint32_t reg = ReadGuestU32(ctx->fs_base);; reg = ReadGuestU32(reg)) {
            const uint32_t handler = ReadGuestU32(reg + 4);
            if (handler == 0x19b2f0) {
                frame_state = ReadGuestU32(reg + 8);
                break;
            }
            const uint32_t esp = ctx->esp;
            ctx->esp -= 20;
            WriteWords(ctx->esp, {0xFE00FFF4, record, reg, 0, 0});
            LookupGuestFunction(handler)(ctx);
            ctx->esp = esp;
        }
        throw GuestThrowReachedHost{0, 0, 0};
    });
    const uint32_t head = ReadGuestU32(kpcr);
    PrepareCall({1});
    EXPECT_THROW(LookupGuestFunction(kRefresh)(&ctx), GuestThrowReachedHost);
    WriteGuestU32(kpcr, head);
    EXPECT_EQ(frame_state, 0u);
    EXPECT_EQ(destroyed, want);
    EXPECT_EQ(removed, 2u);
    EXPECT_EQ(ReadWords(list, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(heap_blocks.count(list_storage), 0u);  // given back to the allocator
}

// In the language files' walk (parse_string_value) only the file list is open; in the second
// search (the class name's assignment) the file's three strings and the separator too.
TEST_F(CatalogueTest, AnExceptionInTheLanguageFilesDestroysTheFileList) { ExpectUnwoundFrom(0x31760, {}); }
TEST_F(CatalogueTest, AnExceptionInTheSecondSearchDestroysItsStringsAndList) {
    ExpectUnwoundFrom(0x15770, {u"Theme.umx", u".umx", u"umx", u"."});
}

TEST_F(CatalogueTest, FindAssertsItsArguments) {
    listings[u"*.*"] = {};
    uint32_t out = MakeArray(0, 0, 0);
    Find(out, meta, 0);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x234e1c, 0x2331b0, 4348}));
    Find(out, 0, 0);
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x229c98, 0x2331b0, 4347}));
}

}  // namespace TW_TEST_FILE_ID
