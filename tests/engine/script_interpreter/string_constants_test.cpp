// String constants in the bytecode and conversions of a bool, an object, a name and a
// character code to text: the text each assigns to the result string and where the code
// pointer ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/script_natives/scalar_fixture.h"

namespace {

// Calls guest handlers at fixed addresses, feeds them operands as bytecode and checks the text
// they hand to the guest's assign routine. The fixture puts recognisable texts and a small name
// table where the handlers read them, and replaces the assign and path-name routines with
// recording fakes. RunHandler is the common path: it lays out code, frame and result, makes the
// call, checks the destination and the bytes consumed, and gives back the text for the test to
// compare.
constexpr uint32_t kStringConstant = 0x22a00, kWideConstant = 0x22a40, kBoolToString = 0x22b50,
                   kObjectToString = 0x22ba0, kNameToString = 0x22c00, kCharFromCode = 0x232d0;
constexpr uint32_t kTrueText = 0x2962a8, kFalseText = 0x296328, kNoneText = 0x22f750, kNameTable = 0x381030;
constexpr uint32_t kAssignText = 0x15770, kPathName = 0x36b10;

struct StringConstantsTest : ScalarFixture {
    void SetUp() override {
        ScalarFixture::SetUp();
        // Distinctive image texts.
        WriteWideText(kTrueText, u"Yes!");
        WriteWideText(kFalseText, u"Nope");
        WriteWideText(kNoneText, u"Nobody");
        // An array of entry pointers indexed by name number. An entry's text starts at byte 12, so
        // Walking with its terminator ends at byte 28 of 32.
        uint32_t entries = AllocData(16);
        const std::u16string_view names[] = {u"None", u"Walking", u"Zed"};
        for (uint32_t i = 0; i < 3; ++i) {
            uint32_t entry = AllocData(32);
            WriteWideText(entry + 12, names[i]);
            WriteGuestU32(entries + 4 * i, entry);
        }
        WriteGuestU32(kNameTable, entries);
        // wide_string_assign_text (text), ret 4: the text the result receives.
        Fake(kAssignText, [this](GuestContext* c) {
            assigned.push_back({c->ecx, ReadWideText(ReadGuestU32(c->esp + 4))});
            assign_returns.push_back(ReadGuestU32(c->esp));
            // Returns the destination in eax and pops 8 bytes, the return address plus one
            // argument; any other amount would leave the handler's stack shifted.
            c->eax = c->ecx;
            c->esp += 8;
        });
        // object_path_name (stop outer, buffer), ret 8.
        path_text_ = AllocData(64);
        WriteWideText(path_text_, u"Level.Hero");
        Fake(kPathName, [this](GuestContext* c) {
            path_calls.push_back({c->ecx, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)});
            c->eax = path_text_;
            c->esp += 12;
        });
    }
    // Runs a handler whose operands are bytecode; returns the assigned text.
    std::u16string RunHandler(uint32_t entry, std::vector<uint8_t> code, bool end_byte, uint32_t consumed) {
        assigned.clear();
        assign_returns.clear();
        // The vector is a by-value copy, so bytes added here do not change the size a caller
        // measured for consumed.
        if (end_byte) code.push_back(kEndByte);
        code.push_back(0xAB);   // the next expression, never reached
        uint32_t at = AllocData(static_cast<uint32_t>(code.size())), frame = AllocData(20), result = AllocData(12);
        WriteBytes(at, code.data(), code.size());
        WriteWords(frame, {0xFA0E0000u, 0x0DE00000u, MakeObject(), at, 0});
        CallThiscall(entry, 0x0B1E0000, {frame, result});
        EXPECT_EQ(Code(frame) - at, consumed);
        // With no assignment recorded, 0 stands in for the destination, so the check fails instead
        // of indexing an empty vector.
        EXPECT_EQ(assigned.empty() ? 0 : assigned[0].first, result);
        EXPECT_EQ(assigned.size(), 1u);
        // The assignment returns inside the handler, before the next routine begins.
        const uint32_t end = RoutineEnd(entry);
        for (uint32_t r : assign_returns) {
            EXPECT_GT(r, entry);
            EXPECT_LT(r, end);
        }
        return assigned.empty() ? u"?" : assigned[0].second;
    }
    // Neighbouring entries double as end addresses, and literals serve where no constant names the
    // neighbour.
    static uint32_t RoutineEnd(uint32_t entry) {
        switch (entry) {
        case kStringConstant: return kWideConstant;
        case kWideConstant: return 0x22a94;
        case kBoolToString: return kObjectToString;
        case kObjectToString: return kNameToString;
        case kNameToString: return 0x22c50;
        default: return 0x23320;   // after script_native_char_from_code
        }
    }
    std::vector<std::pair<uint32_t, std::u16string>> assigned;
    std::vector<uint32_t> assign_returns;
    std::vector<std::vector<uint32_t>> path_calls;
    uint32_t path_text_ = 0;
};

TEST_F(StringConstantsTest, ConstantsSkipTheirWholeText) {
    // Longer than the handler keeps: the result is 1023 characters, 1022 q's and the L at index
    // 1022, and the M at index 1023 is dropped. The code pointer must still pass all 2001 bytes,
    // or the next expression would be read from the middle of the text.
    std::string long_text(2000, 'q');
    long_text[1022] = 'L';
    long_text[1023] = 'M';
    struct Case { std::string text; std::u16string expected; };
    const Case cases[] = {{"", u""}, {"Hi there", u"Hi there"}, {long_text, std::u16string(1022, u'q') + u"L"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        std::vector<uint8_t> code(c.text.begin(), c.text.end());
        code.push_back(0);
        EXPECT_EQ(RunHandler(kStringConstant, code, false, static_cast<uint32_t>(code.size())), c.expected);
    }
    // The unit 0xFF21 has a nonzero high byte, so a handler that kept only low bytes would fail.
    // Units go in low byte first: 57 00 21 FF 7A 00, then two zero bytes, 8 consumed in all.
    const std::u16string wides[] = {u"", u"W\xFF21z"};
    for (const std::u16string& w : wides) {
        std::vector<uint8_t> code;
        for (char16_t u : w) {
            code.push_back(static_cast<uint8_t>(u));
            code.push_back(static_cast<uint8_t>(u >> 8));
        }
        code.push_back(0);
        code.push_back(0);
        EXPECT_EQ(RunHandler(kWideConstant, code, false, static_cast<uint32_t>(code.size())), w);
    }
}

TEST_F(StringConstantsTest, BoolObjectAndNameConversions) {
    struct Case { uint32_t entry; uint32_t value; std::u16string_view expected; };
    // 0x100 and 0x80000000 have a zero low byte yet count as true, so the whole word has to be
    // tested.
    const Case cases[] = {
        {kBoolToString, 0, u"Nope"},           {kBoolToString, 1, u"Yes!"},   {kBoolToString, 0x100, u"Yes!"},
        {kBoolToString, 0x80000000, u"Yes!"},  {kObjectToString, 0, u"Nobody"}, {kObjectToString, 0x1234560, u"Level.Hero"},
        {kNameToString, 0, u"None"},           {kNameToString, 2, u"Zed"},    {kNameToString, 1, u"Walking"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.entry << " " << c.value);
        // RunHandler resets the assignment records but not this list.
        path_calls.clear();
        EXPECT_EQ(RunHandler(c.entry, {Value(c.value)}, false, 1), c.expected);
        if (c.entry == kObjectToString && c.value != 0) {
            ASSERT_EQ(path_calls.size(), 1u);
            EXPECT_EQ(path_calls[0], (std::vector<uint32_t>{c.value, 0, 0}));   // no stop outer, no buffer
        }
    }
    // An operand that writes nothing reads as 0.
    uint8_t nothing = next_bump_slot();
    SetSlot(nothing, FakeAt([](GuestContext* c) { c->esp += 12; }));
    EXPECT_EQ(RunHandler(kBoolToString, {nothing}, false, 1), u"Nope");
}

TEST_F(StringConstantsTest, CharacterFromCode) {
    struct Case { uint32_t code; std::u16string_view expected; };
    // The low 16 bits form the character: 0x10041 gives 0x0041, an A, and 0xFFFF7A gives 0xFF7A.
    // Code 0 gives an empty text because its one unit is already the terminator.
    for (const Case& c : {Case{0x10041, u"A"}, {0, u""}, {0xFFFF7A, u"\xFF7A"}, {0x20, u" "}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(RunHandler(kCharFromCode, {Value(c.code)}, true, 2), c.expected);
    }
}

}  // namespace
