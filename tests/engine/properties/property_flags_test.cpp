// The flags property: its import against glibc wcstoul (base 0) as the number reference,
// named flags after the prefix, the two warnings, its class boilerplate and type id.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <tuple>

#include "support/engine_fakes.h"

namespace {

struct FlagsPropertyTest : EngineFixture {
    std::vector<std::vector<uint32_t>> warnings;
    std::vector<std::u16string> warned_texts;
    uint32_t property = 0, item = 0, text = 0;

    std::wstring Wide(uint32_t at) {
        std::wstring s;
        for (uint32_t c; (c = ReadGuestU16(at)) != 0; at += 2) s += static_cast<wchar_t>(c);
        return s;
    }
    void SetUp() override {
        EngineFixture::SetUp();
        WriteGuestU32(0x2c2efc, 0x1D0002);
        WriteWideText(0x238624, u"F__");
        const std::u16string names[] = {u"Lit", u"Shadow", u"Hidden", u"Litmus", u"Solid"};
        uint32_t table = 0x297178;
        for (uint32_t i = 0; i < 5; ++i) {
            uint32_t at = AllocData(32);
            WriteWideText(at, names[i]);
            WriteGuestU32(table + 4 * i, at);
        }
        Fake(0x136c0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            std::wstring s = Wide(a[0]);
            wchar_t* end = nullptr;
            unsigned long v = std::wcstoul(s.c_str(), &end, static_cast<int>(a[2]));
            WriteGuestU32(a[1], a[0] + 2 * static_cast<uint32_t>(end - s.c_str()));
            return static_cast<uint32_t>(v);
        }));
        Fake(0x136d0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return static_cast<uint32_t>(std::wcsncmp(Wide(a[0]).c_str(), Wide(a[1]).c_str(), a[2]));
        }));
        Fake(0x13610, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            return static_cast<uint32_t>(Wide(a[0]).size());
        }));
        Fake(0x2f910, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            warnings.push_back(a);
            warned_texts.push_back(ReadWideText(a[2]));
            return 0u;
        }));
        property = AllocData(96);
        item = AllocData(16);
        text = AllocData(256);
    }
};

TEST_F(FlagsPropertyTest, ImportOrsNumbersAndNamedFlags) {
    struct Row {
        std::u16string_view input;
        uint32_t value, taken, warning_count;
    };
    const Row rows[] = {
        {u"", 0, 0, 0},
        {u"5", 5, 1, 0},
        {u"1,2, 4", 7, 6, 0},
        {u"0x10,3", 0x13, 6, 0},
        {u"010", 8, 3, 0},
        {u"  9", 9, 3, 0},
        {u"1 ,2", 1, 1, 1},
        {u"abc", 0, 0, 1},
        {u"F__Shadow,1", 3, 11, 0},
        {u"2,F__Solid", 0x12, 10, 0},
        {u"F__Litmus", 1, 6, 1},   // name 0 wins; "mus" is left over
        {u"F__Nope,1", 0, 0, 2},   // two warnings
        {u"F_x", 0, 0, 1},
        {u"4294967295,1", 0xFFFFFFFF, 12, 0},
    };
    for (const Row& r : rows) {
        std::string s(r.input.begin(), r.input.end());
        WriteWideText(text, r.input);
        WriteGuestU32(item, 0xDEAD);
        warnings.clear();
        warned_texts.clear();
        EXPECT_EQ(CallThiscall(0x4c420, property, {text, item, 0x33}), text + 2 * r.taken) << s;
        EXPECT_EQ(ReadGuestU32(item), r.value) << s;
        ASSERT_EQ(warnings.size(), r.warning_count) << s;
        if (r.warning_count) {
            EXPECT_EQ(warnings.back()[0], 0x1D0002u);
            EXPECT_EQ(warnings.back()[1], 0x238660u);
            EXPECT_EQ(warned_texts.back(), std::u16string(r.input.substr(r.taken)));
        }
        if (r.warning_count == 2) EXPECT_EQ(warnings[0][1], 0x2385f8u);
    }
}

// The keyword parser on its own: its result is the bit, or 0 where no named flag stands
// (also when the prefix is missing, where the import does not look at the result).
TEST_F(FlagsPropertyTest, KeywordParseAnswersTheBitOrZero) {
    const uint32_t end = AllocData(4);
    const std::pair<std::u16string_view, uint32_t> rows[] = {{u"F__Hidden", 4}, {u"Lit", 0}, {u"F__Nope", 0}};
    for (const auto& [input, bit] : rows) {
        WriteWideText(text, input);
        WriteGuestU32(end, 0xDEAD);
        EXPECT_EQ(CallCdecl(0x4c350, {text, end}), bit) << std::string(input.begin(), input.end());
        EXPECT_EQ(ReadGuestU32(end), bit != 0 ? text + 2 * static_cast<uint32_t>(input.size()) : text);
    }
}

// The import's own guard: an exception passing from inside it (here from the warning of
// the left-over text) names the import and the property; a thrown text passes unnamed.
// Either way the guard is gone when the import returns and the result is the usual one.
TEST_F(FlagsPropertyTest, ImportNamesItselfAndThePropertyWhenAnExceptionPasses) {
    constexpr uint32_t kFullName = 0x1E0040;
    Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return kFullName; }));
    bool thrown_text = false;
    Fake(0x2f910, Cdecl(3, [&](GuestContext* c, const std::vector<uint32_t>&) {
        PassHostGuards(c, thrown_text);
        return 0u;
    }));
    WriteWideText(text, u"3 ,4");
    const uint32_t chain = ReadGuestU32(kpcr);
    for (bool t : {false, true}) {
        thrown_text = t;
        history.clear();
        EXPECT_EQ(CallThiscall(0x4c420, property, {text, item, 0}), text + 2);
        EXPECT_EQ(ReadGuestU32(item), 3u);
        if (t) {
            EXPECT_TRUE(history.empty());
        } else {
            ExpectLines(history, {{0x229994, 0x23862c}, {0x22a69c, kFullName}});
        }
        EXPECT_EQ(ReadGuestU32(kpcr), chain);
    }
}

TEST_F(FlagsPropertyTest, BoilerplateAndTypeId) {
    std::vector<std::vector<uint32_t>> constructs;
    std::vector<uint32_t> frame;  // the registration's frame while the record is built
    Fake(0x18980, Stdcall(13, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        constructs.push_back(a);
        const uint32_t head = ReadGuestU32(c->fs_base);
        frame = {ReadGuestU32(head + 4), ReadGuestU32(head + 8)};
        return c->ecx;
    }));
    uint32_t record = CallCdecl(0x4c530, {0x229908});
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(constructs[0], (std::vector<uint32_t>{0, 96, 0, 0, 0, 0, 0, 0x2386ee, 0x229908, 0x229914, 0x4084004,
                                                    0x4c520, 0x4b140}));
    EXPECT_NE(record, 0u);
    // The property registrations' frame handler, in state 0.
    EXPECT_EQ(frame, (std::vector<uint32_t>{0x19b57b, 0}));
    // A failed allocation reports line 19 of the flags file.
    uint32_t allocator = AllocData(16), vtable = AllocData(16);
    WriteWords(vtable, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    WriteWords(allocator, {vtable});
    const uint32_t usual = ReadGuestU32(0x2961a0);
    WriteGuestU32(0x2961a0, allocator);
    EXPECT_EQ(CallCdecl(0x4c530, {0x229908}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x2386c0, 19}));
    WriteGuestU32(0x2961a0, usual);
    // Type id: the integer property's class name byte.
    uint32_t int_class = AllocData(64);
    WriteGuestU32(int_class + 32, 0x3456C3);
    WriteGuestU32(0x38516c, int_class);
    EXPECT_EQ(CallThiscall(0x4c3f0, property) & 0xFF, 0xC3u);
    // Without the integer property class it is registered (package text 0x229908) and
    // linked first, both calls returning inside the routine.
    std::vector<std::pair<uint32_t, uint32_t>> on_demand;  // (routine, return address)
    Fake(0x48e30, [&](GuestContext* c) {
        EXPECT_EQ(ReadGuestU32(c->esp + 4), 0x229908u);
        on_demand.push_back({0x48e30, ReadGuestU32(c->esp)});
        c->eax = int_class;
        c->esp += 4;
    });
    Fake(0x47440, [&](GuestContext* c) {
        EXPECT_EQ(ReadGuestU32(0x38516c), int_class) << "linked after the global is stored";
        on_demand.push_back({0x47440, ReadGuestU32(c->esp)});
        c->esp += 4;
    });
    WriteGuestU32(0x38516c, 0);
    WriteGuestU32(int_class + 32, 0x3456A7);
    EXPECT_EQ(CallThiscall(0x4c3f0, property) & 0xFF, 0xA7u);
    ASSERT_EQ(on_demand.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(on_demand[i].first, i == 0 ? 0x48e30u : 0x47440u);
        EXPECT_GT(on_demand[i].second, 0x4c3f0u);
        EXPECT_LT(on_demand[i].second, 0x4c420u);
    }
    // Internal constructor.
    Fake(0x445b0, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
        WriteGuestU32(c->ecx + 52, 1);
        return c->ecx;
    }));
    EXPECT_EQ(CallCdecl(0x4c520, {0}), 0u);
    uint32_t object = AllocData(96);
    EXPECT_EQ(CallCdecl(0x4c520, {object}), object);
    EXPECT_EQ(ReadGuestU32(object), 0x238500u);
    EXPECT_EQ(ReadGuestU32(object + 52), 1u);
}

// The link: the integer property as super class, the field class within and the metaclass
// as class, each registered and linked on demand in that order; the record's slot 20 once
// objects are initialised.
TEST_F(FlagsPropertyTest, ClassLinkBringsInTheIntegerPropertyFieldClassAndMetaclass) {
    constexpr uint32_t kGlobal = 0x3855b0, kIntGlobal = 0x38516c, k52Global = 0x2f5a60, kMetaGlobal = 0x2f5a6c;
    std::vector<uint32_t> order, slot20_calls;
    uint32_t initialised = 0;
    const uint32_t int_record = AllocData(1280), record52 = AllocData(1280), meta = AllocData(1280);
    auto on_demand = [&](uint32_t registration, uint32_t link, uint32_t global, uint32_t record) {
        Fake(registration, Cdecl(1, [&order, registration, record](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0x229908u);
                 order.push_back(registration);
                 return record;
             }));
        Fake(link, Cdecl(0, [&order, link, global, record](GuestContext*, const std::vector<uint32_t>&) {
                 EXPECT_EQ(ReadGuestU32(global), record);
                 order.push_back(link);
                 return 0u;
             }));
    };
    on_demand(0x48e30, 0x47440, kIntGlobal, int_record);
    on_demand(0x18c90, 0x19630, k52Global, record52);
    on_demand(0x18ee0, 0x194a0, kMetaGlobal, meta);
    Fake(0x365e0, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) { return initialised; }));
    const uint32_t record = AllocData(1280), record_vtable = AllocData(128);
    WriteGuestU32(record, record_vtable);
    WriteGuestU32(record_vtable + 80, FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                      slot20_calls.push_back(c->ecx);
                      return 0u;
                  })));
    WriteGuestU32(kGlobal, record);
    for (uint32_t g : {kIntGlobal, k52Global, kMetaGlobal}) WriteGuestU32(g, 0);
    CallCdecl(0x4c240);
    EXPECT_EQ(order, (std::vector<uint32_t>{0x48e30, 0x47440, 0x18c90, 0x19630, 0x18ee0, 0x194a0}));
    EXPECT_EQ(ReadGuestU32(record + 40), int_record);
    EXPECT_EQ(ReadGuestU32(record + 1184), record52);
    EXPECT_EQ(ReadGuestU32(record + 36), meta);
    EXPECT_TRUE(slot20_calls.empty());
    // Linked again once objects are initialised: nothing registered twice, slot 20 runs.
    order.clear();
    initialised = 1;
    CallCdecl(0x4c240);
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(slot20_calls, std::vector<uint32_t>{record});
    // No record (its registration failed): the program stops rather than link at address 0.
    WriteGuestU32(kGlobal, 0);
    EXPECT_DEATH(CallCdecl(0x4c240), "registration failed");
}

}  // namespace
