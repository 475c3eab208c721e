// Property values from a keyed text: properties of the class chain found by name and the
// key suffix, root-class properties never set, an empty value, no text at all, and the
// entries at the returns of the root class's registration and link.
#include <gtest/gtest.h>

#include "engine/configuration/configuration_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kParse = 0x3c130, kAfterRegister = 0x3c1a1, kAfterLink = 0x3c1ae;

struct ParseValuesTest : ConfigFixture {
    int links = 0;
    std::vector<std::u16string> keys_sought;
    std::vector<std::vector<uint32_t>> values_on_entry, reallocs;
    void SetUp() override {
        ConfigFixture::SetUp();
        // wide_string_concat_text: this-call (result, text): this string's text and the text.
        Fake(0x239f0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            SetString(a[0], StringText(c->ecx) + ReadWideText(a[1]));
            return a[0];
        }));
        Fake(0x11e90, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {  // dyn_array_destroy_elem2
            WriteWords(c->ecx, {0, 0, 0});
            return 0u;
        }));
        // parse_string_value: (stream, key, string) -> 1 with the value up to a blank.
        // An empty value keeps storage of 0 bytes (the allocator's answer for 0 bytes), so
        // its data word is not 0 while its count is.
        Fake(0x31760, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            PassHostGuardsAt(c, 0x31760);
            values_on_entry.push_back(ReadWords(a[2], 3));
            std::u16string stream = ReadWideText(a[0]), key = ReadWideText(a[1]);
            keys_sought.push_back(key);
            size_t at = Fold(stream).find(Fold(key));
            if (at == std::u16string::npos) return 0u;
            size_t from = at + key.size(), end = stream.find(u' ', from);
            SetString(a[2], stream.substr(from, end == std::u16string::npos ? std::u16string::npos : end - from));
            if (ReadGuestU32(a[2] + 4) == 0) WriteGuestU32(a[2], Text(u"Stale"));
            return 1u;
        }));
        // dyn_array_realloc as the shared fake has it, its (count, max, element size) kept.
        Fake(0x30330, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            uint32_t old = ReadGuestU32(c->ecx), max = ReadGuestU32(c->ecx + 8);
            reallocs.push_back({ReadGuestU32(c->ecx + 4), max, a[0]});
            uint32_t block = max ? AllocData(max * a[0] + 16) : 0;
            if (old && block) std::memcpy(GuestPtr(block), GuestPtr(old), ReadGuestU32(c->ecx + 4) * a[0]);
            WriteGuestU32(c->ecx, block);
            return 0u;
        }));
        Fake(0x37340, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {  // class_link_common_b
            ++links;
            return 0u;
        }));
        // The classes the shared fixture made declare no property yet.
        for (uint32_t o : table)
            if (ReadGuestU32(o + 36) == meta) WriteGuestU32(o + 56, 0);
    }
    // The shared fixture's forms, with the lists they start or end written as empty: a new
    // class declares no property, a new property is the last of its class's.
    uint32_t MakeClass(uint32_t super, std::u16string_view name, uint32_t flags) {
        const uint32_t c = ConfigFixture::MakeClass(super, name, flags);
        WriteGuestU32(c + 56, 0);
        return c;
    }
    uint32_t AddProperty(uint32_t cls, std::u16string_view name, uint32_t flags, uint32_t offset) {
        const uint32_t p = ConfigFixture::AddProperty(cls, name, flags, offset);
        WriteGuestU32(p + 44, 0);
        return p;
    }
};

TEST_F(ParseValuesTest, PropertiesOfTheChainBelowTheRootTakeTheirKeyedValues) {
    uint32_t base = MakeClass(root, u"Base", 0), cls = MakeClass(base, u"Gun", 0);
    AddProperty(root, u"Tag", 0, 52);
    AddProperty(base, u"Ammo", 0, 40);
    AddProperty(cls, u"Rate", 0, 44);
    AddProperty(cls, u"Spare", 0, 48);
    AddProperty(cls, u"Empty", 0, 56);
    uint32_t o = MakeObject(cls, transient, u"G");
    WriteWords(o + 40, {1, 2, 3, 4, 5});
    const uint32_t text = Text(u"rate~12 ammo~30 tag~9 Empty~ Other~1");
    for (uint32_t at = kStackTop - 0x400; at < kStackTop; at += 4) WriteGuestU32(at, 0xeeeeeeee);  // stale stack
    CallThiscall(kParse, o, {text});
    EXPECT_EQ(ReadWords(o + 40, 5), (std::vector<uint32_t>{30, 12, 3, 4, 0}));
    // The value string starts empty; every temporary string is let go with count and max 0.
    EXPECT_EQ(values_on_entry, std::vector<std::vector<uint32_t>>(4, {0, 0, 0}));
    EXPECT_EQ(reallocs, std::vector<std::vector<uint32_t>>(4 * 2 + 3, {0, 0, 2}));
    // Child-list order, then the super class; never the root class's property.
    EXPECT_EQ(keys_sought, (std::vector<std::u16string>{u"Rate~", u"Spare~", u"Empty~", u"Ammo~"}));
    ASSERT_EQ(imports.size(), 3u);
    EXPECT_EQ(imports[1].second, u"");  // the empty value as the empty text
    EXPECT_EQ(import_flags, (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(links, 0);
    // No text: nothing is walked.
    keys_sought.clear();
    CallThiscall(kParse, o, {0});
    EXPECT_TRUE(keys_sought.empty());
    // A class without properties of its own below the root changes nothing.
    uint32_t bare = MakeObject(MakeClass(root, u"Bare", 0), transient, u"B");
    imports.clear();
    CallThiscall(kParse, bare, {Text(u"tag~9")});
    EXPECT_TRUE(imports.empty());
}

TEST_F(ParseValuesTest, NamesItselfAloneWhenAnExceptionPasses) {
    uint32_t cls = MakeClass(root, u"Gun", 0);
    AddProperty(cls, u"Rate", 0, 40);
    uint32_t o = MakeObject(cls, transient, u"G"), text = Text(u"Rate~6");
    ExpectGuardedRoutinesNameThemselves(
        {{"object_parse_property_values", 0x234838, 0x31760, [&] { CallThiscall(kParse, o, {text}); }}});
}

TEST_F(ParseValuesTest, EntriesAtTheRootClassReturns) {
    uint32_t cls = MakeClass(root, u"Gun", 0);
    uint32_t rate = AddProperty(cls, u"Rate", 0, 40);
    AddProperty(cls, u"Spare", 0, 44);
    uint32_t o = MakeObject(cls, transient, u"G");
    uint32_t text = Text(u"Rate~6 Spare~7");
    for (uint32_t entry : {kAfterRegister, kAfterLink}) {
        WriteWords(o + 40, {0, 0});
        links = 0;
        PrepareCall({text});
        const uint32_t top = ctx.esp;
        // Saved ebx, esi, edi, ebp; the guard; the frame with the iterator on Rate.
        ctx.esp -= 16;
        WriteWords(ctx.esp, {kSentinelEbp, kSentinelEdi, kSentinelEsi, kSentinelEbx});
        const uint32_t head = ReadGuestU32(kpcr);
        ctx.esp -= 20;
        WriteWords(ctx.esp, {head, 0x10fe8, 0x234838, 0, 0});
        WriteGuestU32(kpcr, ctx.esp);
        ctx.esp -= 44;
        ctx.ebp = ctx.esp;
        WriteWords(ctx.ebp, {cls, rate});
        ctx.esi = o;
        ctx.ebx = text;
        ctx.edi = rate;
        if (entry == kAfterRegister) {
            ctx.esp -= 4;  // the registration's argument
            WriteGuestU32(0x3850bc, 0);
            ctx.eax = root;
        } else {
            ctx.eax = 0x1f0dead;  // not read: the global is
        }
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, top + 8);
        EXPECT_EQ((std::vector<uint32_t>{ctx.ebx, ctx.esi, ctx.edi, ctx.ebp}),
                  (std::vector<uint32_t>{kSentinelEbx, kSentinelEsi, kSentinelEdi, kSentinelEbp}));
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        EXPECT_EQ(ReadGuestU32(0x3850bc), root);
        EXPECT_EQ(links, entry == kAfterRegister ? 1 : 0);
        EXPECT_EQ(ReadWords(o + 40, 2), (std::vector<uint32_t>{6, 7}));
    }
}

}  // namespace TW_TEST_FILE_ID
