// The saved-state open: the four URL options (quotes and the sought text replaced, through
// the real strings), the engine's name resolution, the reader, the companion copy and the
// failure path's status text, flag and hand-off.
#include <map>
#include <string>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

using Args = std::vector<uint32_t>;
constexpr uint32_t kOpen = 0x96f60;
constexpr uint32_t kGetOption = 0x10ff00, kUrlToText = 0x110020, kLogf = 0x2f910, kLogfEvent = 0x2f8b0,
                   kLocalize = 0x318d0, kHandoff = 0x172cc0;
constexpr uint32_t kFileManagerGlobal = 0x2961a4, kLogGlobal = 0x296190, kErrorGlobal = 0x296194,
                   kSuffixGlobal = 0x297edc, kCopyFailed = 0x297ed4;

// The fakes record what they are called with, and the flags at the end of the fixture (resolve_ok,
// open_ok, reader_error, exists, copy_ok) choose what they answer. Open() empties only logs, so a
// test that opens more than once must clear copies, deleted and handoffs itself before counting
// them.
struct SavedStateOpenTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWideText(0x2298a8, u"");
        WriteWideText(0x2365c8, u"37");       // B's default
        WriteWideText(0x2319a4, u"+");        // sought in C and D
        WriteWideText(0x229fe4, u" ");        // its replacement
        WriteWideText(0x249a30, u".sav");     // the state marker in W
        suffix = AllocData(32);
        WriteWideText(suffix, u".cmp");
        WriteWords(kSuffixGlobal, {suffix});
        WriteWords(kCopyFailed, {0x0C0FFEE0});
        log_device = AllocData(8);
        error_device = AllocData(8);
        WriteWords(kLogGlobal, {log_device});
        WriteWords(kErrorGlobal, {error_device});
        // A nonzero start value lets the check for 0 in Open() prove that the routine resets this
        // word. It is written once per test, so the first open is the one that shows it.
        WriteWords(error_device + 4, {0x77});
        Fake(kUrlToText, Stdcall(2, [this](GuestContext*, const Args& a) {
                 WriteWords(a[0], {0, 0, 0});
                 return a[0];
             }));
        // Options are keyed by the guest address of their name text. A missing key returns the
        // caller's own default pointer, so a test without options runs on the default texts
        // written above.
        Fake(kGetOption, Stdcall(2, [this](GuestContext* c, const Args& a) {
                 EXPECT_EQ(c->ecx, url);
                 auto it = options.find(a[0]);
                 if (it == options.end()) return a[1];
                 // Two bytes for each character and two more for the terminator.
                 const uint32_t t = AllocData(2 * static_cast<uint32_t>(it->second.size()) + 2);
                 WriteWideText(t, it->second);
                 return t;
             }));
        for (uint32_t f : {kLogf, kLogfEvent})
            Fake(f, [this, f](GuestContext* c) {
                // The format pointer lies one argument further up for kLogfEvent than for kLogf,
                // so the offset from esp is 12 instead of 8.
                const uint32_t at = f == kLogf ? 8 : 12;
                logs.push_back({f, ReadGuestU32(c->esp + at)});
                if (ReadGuestU32(c->esp + at) == 0x2498d0) status_logged = ReadWideText(ReadGuestU32(c->esp + at + 4));
                // The arguments vary in number, so the caller removes them and the fake pops just
                // the return address.
                c->esp += 4;
            });
        // The two texts are the halves of the status line: the first is a format that receives
        // option text, the second follows it. With "Quick Save" they give "<Quick Save> not
        // loaded".
        Fake(kLocalize, Cdecl(3, [this](GuestContext*, const Args& a) {
                 EXPECT_EQ(a[1], 0x29718cu);
                 return a[0] == 0x24990c ? localized_first : localized_second;
             }));
        localized_first = AllocData(32);
        localized_second = AllocData(32);
        WriteWideText(localized_first, u"<%s>");
        WriteWideText(localized_second, u" not loaded");
        Fake(kHandoff, Cdecl(2, [this](GuestContext*, const Args& a) {
                 handoffs.push_back(a);
                 return 0u;
             }));
        // The engine and its slot 220.
        engine = AllocData(220);
        const uint32_t vtable = AllocData(256);
        WriteWords(engine, {vtable});
        // The resolver receives the two numeric options, the cleaned text, the buffer W to fill
        // and the engine's status text at engine + 204. The text is read during the call because
        // it may live in the routine's own frame.
        WriteWords(vtable + 220, {FakeAt(Stdcall(6, [this](GuestContext*, const Args& a) {
                       resolved = a;
                       resolved_text = ReadWideText(a[2]);
                       EXPECT_EQ(ReadGuestU16(a[3]), 0);  // W starts empty
                       for (size_t i = 0; i < name.size(); ++i) WriteGuestU16(a[3] + 2 * static_cast<uint32_t>(i), name[i]);
                       // A name of 1,024 characters takes the whole buffer and leaves no place for
                       // a terminator. The "name too long for W" row depends on that.
                       if (name.size() < 1024) WriteGuestU16(a[3] + 2 * static_cast<uint32_t>(name.size()), 0);
                       return resolve_ok;
                   }))});
        // The file manager: open, exists, copy, path.
        manager = AllocData(8);
        const uint32_t mv = AllocData(128);
        WriteWords(manager, {mv});
        WriteWords(kFileManagerGlobal, {manager});
        reader = AllocData(8);
        const uint32_t rv = AllocData(128);
        WriteWords(reader, {rv});
        WriteWords(rv + 76, {FakeAt(Stdcall(0, [this](GuestContext*, const Args&) { return reader_error; }))});
        WriteWords(rv + 0, {FakeAt(Stdcall(1, [this](GuestContext*, const Args& a) {
                       deleted.push_back(a[0]);
                       return 0u;
                   }))});
        WriteWords(mv + 0, {FakeAt(Stdcall(3, [this](GuestContext*, const Args& a) {
                       EXPECT_EQ(a[1], 0x42u);
                       EXPECT_EQ(a[2], error_device);
                       opened = ReadWideText(a[0]);
                       return open_ok ? reader : 0u;
                   }))});
        WriteWords(mv + 8, {FakeAt(Stdcall(1, [this](GuestContext*, const Args& a) {
                       tested = ReadWideText(a[0]);
                       return exists;
                   }))});
        // The file whose existence was asked just before arrives as the second argument here, and
        // the working file's path as the first. The call is recorded before copy_ok is returned,
        // so a failed copy also appears in copies.
        WriteWords(mv + 16, {FakeAt(Stdcall(6, [this](GuestContext*, const Args& a) {
                       copies.push_back({ReadWideText(a[0]), ReadWideText(a[1])});
                       EXPECT_EQ((Args{a[2], a[3], a[4], a[5]}), (Args{1, 1, 0, 0}));
                       return copy_ok;
                   }))});
        const uint32_t path = AllocData(64);
        WriteWideText(path, u"W:\\work.cmp");
        WriteWords(mv + 72, {FakeAt(Stdcall(2, [this, path](GuestContext*, const Args& a) {
                       EXPECT_EQ((Args{a[0], a[1]}), (Args{suffix, 2}));
                       return path;
                   }))});
        url = AllocData(64);
        received = AllocData(12);
        WriteWords(received, {0, 0, 0});
        WriteWords(engine + 204, {0, 0, 0});
    }
    uint32_t Open() {
        logs.clear();
        // 0x5A is neither of the results under test: a successful open must leave it alone, and a
        // failed one must replace it with 1.
        WriteWords(engine + 216, {0x5A});
        const uint32_t r = CallThiscall(kOpen, engine, {url, received});
        EXPECT_EQ(ReadGuestU32(error_device + 4), 0u);
        return r;
    }
    std::u16string Status() {
        // A zero at engine + 208 counts as the empty text, and the pointer at engine + 204 is then
        // not followed, since SetUp leaves it null.
        return ReadGuestU32(engine + 208) ? ReadWideText(ReadGuestU32(engine + 204)) : u"";
    }
    bool Logged(uint32_t format) const {
        for (const Args& l : logs)
            if (l[1] == format) return true;
        return false;
    }

    std::map<uint32_t, std::u16string> options;
    std::u16string name = u"D:\\saves\\slot1.sav", resolved_text, opened, tested, status_logged;
    std::vector<std::pair<std::u16string, std::u16string>> copies;
    Args resolved, deleted;
    std::vector<Args> logs, handoffs;
    uint32_t engine = 0, manager = 0, reader = 0, url = 0, received = 0, suffix = 0, log_device = 0, error_device = 0,
             localized_first = 0, localized_second = 0;
    uint32_t resolve_ok = 1, open_ok = 1, reader_error = 0, exists = 1, copy_ok = 1;
};

TEST_F(SavedStateOpenTest, NoOptionsOpenTheResolvedNameAndCopyTheCompanion) {
    EXPECT_EQ(Open(), reader);
    // The absent second number falls back to the default text "37", which must arrive as the
    // number 37, and the absent first one arrives as 0.
    EXPECT_EQ((Args{resolved[0], resolved[1], resolved[4], resolved[5]}), (Args{0, 37, 0, engine + 204}));
    EXPECT_EQ(resolved_text, u"");
    EXPECT_EQ(opened, name);
    EXPECT_EQ(ReadWideText(ReadGuestU32(received)), name);
    EXPECT_EQ(tested, u"D:\\saves\\slot1.cmp");
    EXPECT_EQ(copies, (std::vector<std::pair<std::u16string, std::u16string>>{{u"W:\\work.cmp", u"D:\\saves\\slot1.cmp"}}));
    EXPECT_EQ(ReadGuestU32(engine + 216), 0x5Au);
    EXPECT_TRUE(Logged(0x249890));
    EXPECT_TRUE(handoffs.empty());
}

TEST_F(SavedStateOpenTest, OptionsAreUnquotedAndTheSoughtTextReplaced) {
    struct Row {
        // An opening quote costs the value its last character too, whether or not that is a quote:
        // "half+open with only the opening quote becomes half+ope. The replacement of the plus
        // comes on top of this, so the check below compares that row with "half ope".
        std::u16string value, want;
    } rows[] = {{u"\"my+save\"", u"my save"}, {u"\"half+open", u"half+ope"}, {u"a+b+c", u"a b c"}, {u"plain", u"plain"}};
    for (const Row& r : rows) {
        options = {{0x249b00, u"12"}, {0x249ae8, u"0"}, {0x249ad0, r.value}, {0x249abc, r.value}};
        Open();
        EXPECT_EQ((Args{resolved[0], resolved[1]}), (Args{12, 0}));
        EXPECT_EQ(resolved_text, r.want == u"half+ope" ? u"half ope" : r.want) << std::string(r.value.begin(), r.value.end());
    }
}

// A replacement that holds the sought text itself: the search goes on behind each
// insertion, so every original occurrence is replaced once and the loop ends.
TEST_F(SavedStateOpenTest, AReplacementHoldingTheSoughtTextIsInsertedOnce) {
    WriteWideText(0x229fe4, u"<+>");
    resolve_ok = 0;  // the failure path shows C in the status text
    // The two texts go different ways: 0x249abc reaches the resolver, 0x249ad0 the status text.
    // Three plus signs in +x+y+ become <+>x<+>y<+>, and the status format then adds one more pair
    // of angle brackets around the whole.
    options = {{0x249ae8, u"1"}, {0x249ad0, u"+x+y+"}, {0x249abc, u"\"p+q\""}};
    EXPECT_EQ(Open(), 0u);
    EXPECT_EQ(resolved_text, u"p<+>q");
    EXPECT_EQ(Status(), u"<<+>x<+>y<+>> not loaded");
}

TEST_F(SavedStateOpenTest, AMissingMarkerOrCompanionStillSucceeds) {
    name = u"D:\\saves\\slot1.dat";
    EXPECT_EQ(Open(), reader);
    EXPECT_TRUE(copies.empty());
    // Without .sav in the name no companion name can be formed, so the file manager is not even
    // asked. The empty text is still the member's initial value.
    EXPECT_EQ(tested, u"");
    name = u"D:\\saves\\slot2.sav";
    exists = 0;
    EXPECT_EQ(Open(), reader);
    EXPECT_TRUE(copies.empty());
    EXPECT_TRUE(Logged(0x249958));
    EXPECT_EQ(ReadGuestU32(engine + 216), 0x5Au);
}

TEST_F(SavedStateOpenTest, EveryFailureSetsTheFlagAndHandsTheStatusOver) {
    struct Row {
        const char* what;
        uint32_t resolve_ok, open_ok, reader_error, copy_ok, b;
        int long_name;  // 1: 1,024 characters without a terminator; 2: a suffix that does not fit P
        uint32_t log;
        // The rows follow the order of the routine's steps. The reader must be deleted exactly in
        // the rows that fail after it was opened. The rows with b equal to 0 expect a status
        // without the bracketed option text.
        bool reader_deleted;
    } rows[] = {{"resolve", 0, 1, 0, 1, 0, 0, 0x249a50, false},
                {"open", 1, 0, 0, 1, 5, 0, 0x249998, false},
                {"reader error", 1, 1, 0xE1, 1, 0, 0, 0x249998, true},
                {"copy", 1, 1, 0, 0, 9, 0, 0x2499e8, true},
                {"name too long for W", 1, 1, 0, 1, 0, 1, 0x24991c, false},
                {"suffix too long for P", 1, 1, 0, 1, 3, 2, 0x24991c, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        resolve_ok = r.resolve_ok;
        open_ok = r.open_ok;
        reader_error = r.reader_error;
        copy_ok = r.copy_ok;
        // The second long name has 1,020 characters and is resolved and opened normally. Replacing
        // .sav with .companion would need 1,016 + 10 = 1,026 characters, so this row fails later
        // than the first one, with a reader to delete.
        name = r.long_name == 1   ? std::u16string(1024, u'n')
               : r.long_name == 2 ? std::u16string(1016, u'n') + u".sav"
                                  : u"D:\\saves\\slot1.sav";
        WriteWideText(suffix, r.long_name == 2 ? u".companion" : u".cmp");
        copies.clear();
        // The number is written as a single digit, so b must stay between 0 and 9.
        options = {{0x249ae8, std::u16string(1, u'0' + r.b)}, {0x249ad0, u"\"Quick+Save\""}};
        deleted.clear();
        handoffs.clear();
        WriteWords(kCopyFailed, {0x0C0FFEE0});
        EXPECT_EQ(Open(), 0u);
        EXPECT_EQ(ReadGuestU32(engine + 216), 1u);
        EXPECT_TRUE(Logged(r.log));
        EXPECT_TRUE(Logged(0x24991c));
        const std::u16string want = r.b ? u"<Quick Save> not loaded" : u" not loaded";
        EXPECT_EQ(Status(), want);
        EXPECT_EQ(status_logged, want);
        ASSERT_EQ(handoffs.size(), 1u);
        EXPECT_EQ(handoffs[0][0], engine);
        EXPECT_EQ(ReadWideText(handoffs[0][1]), want);
        // The reader's slot 0 has to be called once, with the argument 1.
        EXPECT_EQ(deleted, r.reader_deleted ? Args{1} : Args{});
        // Only a failed copy turns this word into 0xFFFFFFFF. It is rewritten before each row so
        // that the copy row cannot affect the later ones.
        EXPECT_EQ(ReadGuestU32(kCopyFailed), r.copy_ok ? 0x0C0FFEE0u : 0xFFFFFFFFu);
        if (r.long_name) {
            EXPECT_TRUE(copies.empty());
        }
    }
}

// An exception passing the routine gains both guards' name texts, the inner one first,
// and the guards are gone when it returns.
TEST_F(SavedStateOpenTest, BothGuardsNameTheRoutine) {
    const uint32_t chain = ReadGuestU32(kpcr);
    // This replacement resolver passes the guards, writes no name and returns 0, so the open then
    // ends on its failure path and returns 0.
    WriteWords(ReadGuestU32(engine) + 220, {FakeAt(Stdcall(6, [this](GuestContext* c, const Args&) {
                   PassHostGuards(c);
                   return 0u;
               }))});
    history.clear();
    EXPECT_EQ(Open(), 0u);
    ExpectLines(history, {{0x229994, 0x24984c}, {0x229994, 0x249880}});
    // The chain head must be the one read before the call, which shows that both guards were taken
    // off again.
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
}

}  // namespace TW_TEST_FILE_ID
