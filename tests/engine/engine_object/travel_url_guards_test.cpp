// The travel URL routines' guards through the guest runtime's exception glue and the
// kernel's raise: an error raised inside each passes out through its catch-all funclet,
// which adds the routine's name once, and a thrown text passes unchanged (the text catch
// stores it in the frame's slot and throws it again). An error in the parser's failure
// reset unwinds the temporary record.
#include <gtest/gtest.h>

#include <functional>

#include "support/glue_catcher_fixture.h"
#include "travel_url_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace travel_url_test;
using namespace glue_catcher;

class TravelUrlGuardsTest : public TravelUrlFixtureOver<GlueCatcherFixture> {
protected:
    void SetUp() override {
        TravelUrlFixtureOver<GlueCatcherFixture>::SetUp();
        // Each routine's handler with its funclets and its catch slot.
        tables.WriteGuard(0x1a3ed0, text_type, -28, 0x10ffd9, 0x10ffed);
        // The text form's try block spans its states 1 .. 4 (the working string's steps); the
        // catch's own state is 5.
        ExceptionTables::WriteStub(
            0x1a3f0f, tables.FunctionInfo(6, std::vector<std::pair<int32_t, uint32_t>>(6, {-1, 0}), 1, 4, 5,
                                          tables.Handlers({{1, text_type, uint32_t(-28), 0x110275},
                                                           {0, 0, 0, 0x110289}})));
        tables.WriteGuard(0x1a3f20, text_type, -24, 0x1103be, 0x1103d2);
        tables.WriteGuard(0x1a3f30, text_type, -24, 0x110464, 0x110478);
        tables.WriteGuard(0x1a3f40, text_type, -24, 0x11054b, 0x11055f);
    }
    // The parser's handler: the guard's try block over its states 0 .. 27 (the catch's is
    // 28), each state's unwind action a recorder of the state it undoes (the temporary
    // record's at 6, 16, 17 and 18 and at the steps of its destruction; the members' at 5,
    // 3, 1 and 0).
    void WriteParseHandler() {
        std::vector<std::pair<int32_t, uint32_t>> unwind(29, {-1, 0});
        auto action = [this](int32_t state) {
            return FakeAt([this, state](GuestContext* c) {
                unwound.push_back(state);
                c->esp += 4;
            });
        };
        unwind[0] = {-1, action(0)};
        unwind[1] = {0, action(1)};
        unwind[3] = {1, action(3)};
        unwind[5] = {3, action(5)};
        for (int32_t s = 6; s < 28; ++s) unwind[size_t(s)] = {5, action(s)};
        const uint32_t handlers = tables.Handlers({{1, text_type, uint32_t(-28), 0x111296}, {0, 0, 0, 0x1112aa}});
        ExceptionTables::WriteStub(0x1a4084, tables.FunctionInfo(29, unwind, 0, 27, 28, handlers));
    }
    // Another exception adds the routine's name once; a thrown text passes unchanged.
    void ExpectGuard(uint32_t routine, uint32_t self, const std::vector<uint32_t>& args, uint32_t name) {
        unwound.clear();
        ExpectEntries(routine, self, [args] { return args; }, {{0x229994, name}});
    }
    uint32_t UrlWith(const std::vector<std::u16string>& options) {
        return MakeUrl({u"twlink", u"Home", 7791, u"M", options, u"", 1});
    }

    const FakeFunction raise = [](GuestContext* c) { CallGuestIndirect(c, kThrower); };
    std::vector<int32_t> unwound;
};

TEST_F(TravelUrlGuardsTest, EachGuardedRoutineAddsItsNameOnce) {
    Fake(0x13610, raise);  // the key's length
    const uint32_t with_option = UrlWith({u"A=1"});
    ExpectGuard(kGetOption, with_option, {Text(u"A"), kEmptyText}, 0x254498);
    Fake(0x12080, raise);  // the first append
    const uint32_t to_text = UrlWith({});
    ExpectGuard(kToText, to_text, {AllocData(12), 1}, 0x2544b8);
    Fake(0x13630, raise);  // the search for '='
    const uint32_t set_option = UrlWith({});
    ExpectGuard(kSetOption, set_option, {Text(u"A=1")}, 0x2544e0);
    WriteGuestU32(ReadGuestU32(config) + 24, FakeAt(raise));  // the section's read
    const uint32_t read_section = UrlWith({});
    ExpectGuard(kReadSection, read_section, {Text(u"S"), Text(u"F")}, 0x254500);
    Fake(0x31a60, raise);  // the first string
    ExpectGuard(kSerialize, 0, {MakeArchive(false, true), UrlWith({})}, 0x254528);
    WriteParseHandler();
    Fake(0x135c0, raise);  // the text's copy
    const uint32_t parsed = AllocData(68);
    ExpectGuard(kParse, parsed, {0, Text(u"M"), 0}, 0x254538);
    // Protocol, host, map and portal were built: the glue undoes them down to the try, in
    // both runs.
    EXPECT_EQ(unwound, (std::vector<int32_t>{5, 3, 1, 5, 3, 1}));
}

// An error raised while the failure reset's temporary record lives unwinds it first.
TEST_F(TravelUrlGuardsTest, AnErrorInTheResetUnwindsTheTemporaryRecord) {
    WriteParseHandler();
    for (auto [text, state] : {std::pair{u"M?A 1", 6}, {u"/M", 16}, {u"M/P/x", 17}, {u"", 18}}) {
        SCOPED_TRACE(state);
        // The reset's first step after the temporary's construction raises.
        const FakeFunction assign = [this](GuestContext* c) {
            if (ReadGuestU32(c->ebp - 4) >= 6) return CallGuestIndirect(c, kThrower);
            const uint32_t source = ReadGuestU32(c->esp + 4);
            SetString(c->ecx, StringAt(source));
            c->eax = c->ecx;
            c->esp += 8;
        };
        Fake(0x948f0, assign);
        Fake(0x98800, assign);
        WriteWords(kThrowInfoWord, {int_info, 0x7E57});
        unwound.clear();
        const uint32_t parsed = AllocData(68);
        EXPECT_EQ(RunCaught(kParse, parsed, {0, Text(text), 0}), 1u);
        EXPECT_EQ(unwound, (std::vector<int32_t>{state, 5, 3, 1}));
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0][0], 0x229994u);
        EXPECT_EQ(history[0][1], 0x254538u);
    }
}

}  // namespace TW_TEST_FILE_ID
