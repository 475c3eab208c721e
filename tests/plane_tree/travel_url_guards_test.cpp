// The travel URL routines' guards through the guest runtime's exception glue and the
// kernel's raise: an error raised inside each passes out through its catch-all funclet,
// which adds the routine's name once, and a thrown text passes unchanged (the text catch
// stores it in the frame's slot and throws it again). An error in the parser's failure
// reset unwinds the temporary record.
#include <gtest/gtest.h>

#include <functional>

#include "support/exception_tables.h"
#include "travel_url_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace travel_url_test;

// The glue test's guest routines (tests/eh_glue/eh_test_guest.cpp) and their data.
constexpr uint32_t kData = 0x00500000;
constexpr uint32_t kThrowInfoWord = kData + 0x00, kAttempts = kData + 0x08, kSeenCatchSlot = kData + 0x20,
                   kThrowAgainAfter = kData + 0x30, kCatcherCallee = kData + 0x34;
constexpr uint32_t kTables = 0x00510000, kTemplate = 0x268874, kTextInfo = 0x26950c;
constexpr uint32_t kThrower = 0x40300, kCatcher = 0x41000;

class TravelUrlGuardsTest : public TravelUrlFixture {
protected:
    void SetUp() override {
        TravelUrlFixture::SetUp();
        SetUpKernelForExceptions(AllocData(16));
        Fake(0x17eee7, RaiseThroughKernel());
        WriteWords(kTemplate, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, 0});
        text_type = tables.TypeDescriptor(".PAG");
        const uint32_t text_types = tables.Table(12), number_types = tables.Table(8);
        WriteWords(text_types, {1, tables.Catchable(text_type)});
        WriteWords(kTextInfo, {0, 0, 0, text_types});
        WriteWords(number_types, {1, tables.Catchable(tables.TypeDescriptor(".H"))});
        number_info = tables.Table(16);
        WriteWords(number_info, {0, 0, 0, number_types});
        tables.WriteGuard(0x199ac0, text_type, -0x18, 0x41080, 0x41090);  // the catcher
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
        WriteWords(kThrowAgainAfter, {1});
        Fake(kHistoryAppend, [this](GuestContext* c) {
            history.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)});
            c->esp += 4;
        });
        raise = [](GuestContext* c) { CallGuestIndirect(c, kThrower); };
    }
    // The parser's handler: the guard's try block over its states 0 .. 27 (the catch's is 28), each state's
    // unwind action a recorder of the state it undoes (the temporary record's at 6, 16, 17
    // and 18 and at the steps of its destruction; the members' at 5, 3, 1 and 0).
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
    uint32_t RunCaught(uint32_t routine, uint32_t self, const std::vector<uint32_t>& args) {
        WriteWords(kCatcherCallee, {FakeAt([routine, self, args](GuestContext* c) {
                       for (size_t i = args.size(); i-- > 0;) {
                           c->esp -= 4;
                           WriteGuestU32(c->esp, args[i]);
                       }
                       c->esp -= 4;
                       WriteGuestU32(c->esp, 0x00008FF0u);
                       c->ecx = self;
                       CallGuestIndirect(c, routine);
                       c->esp += 4;
                   })});
        WriteWords(kAttempts, {0});
        history.clear();
        unwound.clear();
        return CallCdecl(kCatcher);
    }
    void ExpectGuard(uint32_t routine, uint32_t self, const std::vector<uint32_t>& args, uint32_t name) {
        SCOPED_TRACE(testing::Message() << std::hex << routine);
        WriteWords(kThrowInfoWord, {number_info, 0x7E57});
        EXPECT_EQ(RunCaught(routine, self, args), 1u);
        EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, name}}));
        WriteWords(kThrowInfoWord, {kTextInfo, 0x00C0FFEE});
        EXPECT_EQ(RunCaught(routine, self, args), 1u);
        EXPECT_TRUE(history.empty());
        EXPECT_EQ(ReadGuestU32(kSeenCatchSlot), 0x00C0FFEEu);
    }
    uint32_t UrlWith(const std::vector<std::u16string>& options) {
        return MakeUrl({u"twlink", u"Home", 7791, u"M", options, u"", 1});
    }

    ExceptionTables tables{kTables};
    uint32_t number_info = 0, text_type = 0;
    FakeFunction raise;
    std::vector<std::vector<uint32_t>> history;
    std::vector<int32_t> unwound;
};

TEST_F(TravelUrlGuardsTest, EachGuardedRoutineAddsItsNameOnce) {
    Fake(0x13610, raise);  // the key's length
    ExpectGuard(kGetOption, UrlWith({u"A=1"}), {Text(u"A"), kEmptyText}, 0x254498);
    Fake(0x12080, raise);  // the first append
    ExpectGuard(kToText, UrlWith({}), {AllocData(12), 1}, 0x2544b8);
    Fake(0x13630, raise);  // the search for '='
    ExpectGuard(kSetOption, UrlWith({}), {Text(u"A=1")}, 0x2544e0);
    WriteGuestU32(ReadGuestU32(config) + 24, FakeAt(raise));  // the section's read
    ExpectGuard(kReadSection, UrlWith({}), {Text(u"S"), Text(u"F")}, 0x254500);
    Fake(0x31a60, raise);  // the first string
    ExpectGuard(kSerialize, 0, {MakeArchive(false, true), UrlWith({})}, 0x254528);
    WriteParseHandler();
    Fake(0x135c0, raise);  // the text's copy
    ExpectGuard(kParse, AllocData(68), {0, Text(u"M"), 0}, 0x254538);
    // Protocol, host, map and portal were built: the glue undoes them down to the try.
    EXPECT_EQ(unwound, (std::vector<int32_t>{5, 3, 1}));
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
        WriteWords(kThrowInfoWord, {number_info, 0x7E57});
        EXPECT_EQ(RunCaught(kParse, AllocData(68), {0, Text(text), 0}), 1u);
        EXPECT_EQ(unwound, (std::vector<int32_t>{state, 5, 3, 1}));
        EXPECT_EQ(history, (std::vector<std::vector<uint32_t>>{{0x229994, 0x254538}}));
    }
}

}  // namespace TW_TEST_FILE_ID
