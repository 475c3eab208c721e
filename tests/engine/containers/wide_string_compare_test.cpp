// Counted wide strings against a text, checked against glibc's wcscasecmp on ASCII texts.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kEquals = 0x36aa0, kDiffers = 0x36ad0, kEmptyWideText = 0x2298a8, kLocaleHandle = 0x493698;

struct WideStringCompareTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWords(kLocaleHandle, {0});
        WriteWideText(kEmptyWideText, u"");
    }
    uint32_t Text(std::u16string_view s) {
        uint32_t a = AllocData(2 * static_cast<uint32_t>(s.size() + 1));
        WriteWideText(a, s);
        return a;
    }
    // A counted string; an empty one gets a data pointer into unmapped space, which must not be read.
    uint32_t String(std::u16string_view s) {
        uint32_t count = s.empty() ? 0 : static_cast<uint32_t>(s.size() + 1);
        uint32_t string = AllocData(12);
        WriteWords(string, {s.empty() ? 0xfffff000u : Text(s), count, count});
        return string;
    }
};

std::wstring Widen(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

TEST_F(WideStringCompareTest, AgreesWithWcscasecmp) {
    const std::u16string_view texts[] = {u"", u"a", u"A", u"Core", u"cORE", u"Cores", u"Cor", u"Engine.Actor",
                                         u"engine.actor", u"[x]", u"{x}", u"@"};
    for (auto a : texts) {
        for (auto b : texts) {
            SCOPED_TRACE(testing::Message() << std::string(a.begin(), a.end()) << " / " << std::string(b.begin(), b.end()));
            bool equal = wcscasecmp(Widen(a).c_str(), Widen(b).c_str()) == 0;
            const uint32_t string = String(a), text = Text(b);
            EXPECT_EQ(CallThiscall(kEquals, string, {text}), equal ? 1u : 0u);
            EXPECT_EQ(CallThiscall(kDiffers, string, {text}), equal ? 0u : 1u);
        }
    }
}

TEST_F(WideStringCompareTest, EmptyStringUsesTheImagesEmptyText) {
    // The empty text is read from the image: give it content to show it is what is compared.
    WriteWideText(kEmptyWideText, u"Zq");
    const uint32_t empty = String(u""), other_case = Text(u"zQ"), empty_text = Text(u"");
    EXPECT_EQ(CallThiscall(kEquals, empty, {other_case}), 1u);
    EXPECT_EQ(CallThiscall(kDiffers, empty, {empty_text}), 1u);
}

}  // namespace
