// The package-list preload and the loader iterator over fakes of the token parser, the
// counted-string routines, the load bracket, the object loader and the class routines:
// package names cut from the file names, the lazy-loader reset and reload, the class
// registered on first use and the iterator's start.
#include <set>

#include "game/startup/main_loop_fakes.h"

namespace {

// Drives the package preload routine at 0x172220 and the iterator start at 0x1721c0 while the
// routines they call are replaced by fakes. The fakes append to one ordered call list, so a test
// compares the whole sequence of bracket, class, load and reset steps with the one it expects.
// Strings made by the fakes are tracked by their data address until they are destroyed or
// replaced, and each preload run ends by checking that none is left. Both class globals start at
// zero, so a test that wants the class already registered has to store it first.
constexpr uint32_t kPackageClassGlobal = 0x3850dc, kLoaderClassGlobal = 0x3850cc, kEmptyText = 0x2298a8;

class PackagePreloadTest : public MainLoopFixture {
protected:
    void SetUp() override {
        MainLoopFixture::SetUp();
        // Separators unlike the game's, so a separator compiled in shows.
        WriteWideText(0x2303fc, u"%");
        WriteWideText(0x22fafc, u"@");
        WriteWideText(kEmptyText, u"");
        WriteWords(kPackageClassGlobal, {0});
        WriteWords(kLoaderClassGlobal, {0});
        Fake(0x3a2b0, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 calls.push_back("begin");
                 return 0u;
             }));
        Fake(0x3a3b0, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 calls.push_back("end");
                 return 0u;
             }));
        // Tokens are separated by spaces; the list pointer moves past the token.
        Fake(0x31840, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[2], 0u);
                 const uint32_t at = ReadGuestU32(a[0]);
                 const std::u16string rest = ReadWideText(at);
                 size_t from = rest.find_first_not_of(u' ');
                 // With only spaces left, both the pointer and the string stay as they were, and
                 // the 0 ends the list.
                 if (from == std::u16string::npos) return 0u;
                 size_t to = rest.find(u' ', from);
                 if (to == std::u16string::npos) to = rest.size();
                 SetString(a[1], rest.substr(from, to - from));
                 // The index counts 16-bit units from the old position, hence the doubling.
                 // Maps@Town%unr has 13 units, so the pointer moves 26 bytes and lands on the
                 // space, which the next call skips.
                 WriteGuestU32(a[0], at + 2 * static_cast<uint32_t>(to));
                 return 1u;
             }));
        Fake(0x26830, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // left
                 const std::u16string s = Text(c->ecx);
                 // The count is taken as signed and held within the text. A failed find,
                 // 0xFFFFFFFF, used as a count is -1 and gives an empty string.
                 const int32_t n = std::clamp(static_cast<int32_t>(a[1]), 0, static_cast<int32_t>(s.size()));
                 NewString(a[0], s.substr(0, n));
                 return a[0];
             }));
        Fake(0x23ad0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // right
                 const std::u16string s = Text(c->ecx);
                 const int32_t n = std::clamp(static_cast<int32_t>(a[1]), 0, static_cast<int32_t>(s.size()));
                 // The clamp keeps n at or below the size, so this unsigned subtraction cannot
                 // wrap.
                 NewString(a[0], s.substr(s.size() - n));
                 return a[0];
             }));
        Fake(0x21f90, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {  // find
                 const std::u16string s = Text(c->ecx), pattern = ReadWideText(a[0]);
                 // A nonzero second argument searches from the end: for a@b@Chars%ukx and @ it
                 // gives 3 instead of 1.
                 const size_t at = a[1] != 0 ? s.rfind(pattern) : s.find(pattern);
                 return at == std::u16string::npos ? 0xFFFFFFFFu : static_cast<uint32_t>(at);
             }));
        // Destroys a string. A nonzero count means it owns a block, which must still be live, so a
        // second release of the same block fails here.
        Fake(0x12000, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 if (ReadGuestU32(c->ecx + 4) != 0) {
                     EXPECT_EQ(live.erase(ReadGuestU32(c->ecx)), 1u);
                 }
                 WriteWords(c->ecx, {0, 0, 0});
                 return 0u;
             }));
        Fake(0x3ca00, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0x229908u);
                 calls.push_back("register package class");
                 return kPackageClass;
             }));
        Fake(0x3cac0, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 // The routine has to store the registered class in its global before it links the
                 // class.
                 EXPECT_EQ(ReadGuestU32(kPackageClassGlobal), kPackageClass);
                 calls.push_back("link package class");
                 return 0u;
             }));
        Fake(0x43e40, Cdecl(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], kPackageClass);
                 EXPECT_EQ((std::vector<uint32_t>{a[1], a[4], a[5]}), (std::vector<uint32_t>{0, 0, 0}));
                 // The name is marked by its address, not its content, so the list tells the
                 // shared empty text apart from an empty string held elsewhere.
                 calls.push_back("load " + Narrow(ReadWideText(a[2])) + " from " + Narrow(ReadWideText(a[3])) +
                                 (a[2] == kEmptyText ? " (empty text)" : ""));
                 return package;
             }));
        Fake(0x43990, Cdecl(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], package);
                 EXPECT_EQ((std::vector<uint32_t>{a[2], a[3], a[4]}), (std::vector<uint32_t>{1, 0, 0}));
                 calls.push_back("loader of " + Narrow(ReadWideText(a[1])));
                 return loader;
             }));
        Fake(0x421f0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a, (std::vector<uint32_t>{package, 0, 1}));
                 calls.push_back("reset loaders");
                 return 0u;
             }));
        loader = AllocData(1260);
        lazy = AllocData(64);
    }

    // The data pointer is read only when the count is nonzero, since an empty string has none.
    std::u16string Text(uint32_t string) {
        return ReadGuestU32(string + 4) != 0 ? ReadWideText(ReadGuestU32(string)) : u"";
    }
    // Overwrites the three words without releasing what they held; SetString is the one to use on
    // a string that may own a block.
    void NewString(uint32_t string, const std::u16string& s) {
        if (s.empty()) {
            WriteWords(string, {0, 0, 0});
            return;
        }
        const uint32_t data = Wide(s + u"spare");
        live.insert(data);
        // Room for more than the text, as a grown string has: the count, not the room, is
        // the length.
        const uint32_t count = static_cast<uint32_t>(s.size() + 1);
        WriteWords(string, {data, count, count + 5});
        // Ends the text over the first letter of the spare tail. For Town the count is 5 and the
        // room 10, with the zero at index 4 and leftover letters behind it.
        WriteGuestU16(data + 2 * (count - 1), 0);
    }
    void SetString(uint32_t string, const std::u16string& s) {
        if (ReadGuestU32(string + 4) != 0) live.erase(ReadGuestU32(string));
        NewString(string, s);
    }
    static std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

    void Run(std::u16string_view list, uint32_t open_loader) {
        CallCdecl(0x172220, {Wide(list), open_loader});
        EXPECT_TRUE(live.empty()) << "strings left unfreed";
    }

    static constexpr uint32_t kPackageClass = 0xC1A55052;
    // The fakes only compare the package value and never read through it, while loader and lazy
    // are real blocks whose fields the cases fill in.
    uint32_t package = 0x7AC6A6E5, loader = 0, lazy = 0;
    std::vector<std::string> calls;
    std::set<uint32_t> live;
};

TEST_F(PackagePreloadTest, EmptyListOpensAndClosesOneBracket) {
    for (std::u16string_view list : {u"", u"   "}) {
        calls.clear();
        Run(list, 1);
        EXPECT_EQ(calls, (std::vector<std::string>{"begin", "end"}));
    }
}

TEST_F(PackagePreloadTest, PackageNamesAreCutFromTheFileNames) {
    // Town and Chars start after the last @, and Dots ends at the first %. Plain has no % and %x@y
    // has nothing before it, so both load with the empty text as name. Five tokens register the
    // class once.
    Run(u"Maps@Town%unr a@b@Chars%ukx Plain %x@y Dots%a%b", 0);
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "begin", "register package class", "link package class",
                         "load Town from Maps@Town%unr", "load Chars from a@b@Chars%ukx",
                         "load  from Plain (empty text)", "load  from %x@y (empty text)", "load Dots from Dots%a%b",
                         "end"}));
}

TEST_F(PackagePreloadTest, LazyLoaderIsResetAndThePackageLoadedAgain) {
    struct Case {
        const char* what;
        uint32_t open_loader;
        bool has_loader;
        uint32_t lazy_field, pending;
        bool reset;
    };
    const Case cases[] = {
        {"lazy loader", 1, true, 1, 0, true},
        {"only the low byte of the flag counts", 0x100, true, 1, 0, false},
        {"no loader", 1, false, 1, 0, false},
        {"no lazy loader", 1, true, 0, 0, false},
        {"lazy loader already pending", 1, true, 1, 0x5A, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        // With the class already in place, no register or link step enters the expected lists.
        WriteWords(kPackageClassGlobal, {kPackageClass});
        loader = c.has_loader ? loader : 0;
        // The lazy loader's address sits in the loader's last word, at 1256 of 1260 bytes;
        // lazy_field only says whether to store it. Without a loader there is nothing to write to.
        if (loader != 0) WriteWords(loader + 1256, {c.lazy_field != 0 ? lazy : 0});
        WriteWords(lazy + 48, {c.pending});
        Run(u"P@Pack%u", c.open_loader);
        std::vector<std::string> want = {"begin", "load Pack from P@Pack%u"};
        if ((c.open_loader & 0xFF) != 0) want.push_back("loader of P@Pack%u");
        // The bracket is closed before the reset and a new one opened for the second load, so a
        // run with a reset has two full brackets.
        if (c.reset) want.insert(want.end(), {"end", "reset loaders", "begin", "load Pack from P@Pack%u"});
        want.push_back("end");
        EXPECT_EQ(calls, want);
        // The case without a loader zeroed the member, and the later cases need a block again.
        loader = loader != 0 ? loader : AllocData(1260);
    }
}

TEST_F(PackagePreloadTest, LoaderIteratorStartsAtTheFirstLoader) {
    std::vector<std::vector<uint32_t>> seen;
    Fake(0x11e10, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             // Records the iterator as it stands on entry to the advance step: the class set and
             // the index at -1, so that stepping forward reaches entry 0 first.
             seen.push_back(ReadWords(c->ecx, 2));
             WriteGuestU32(c->ecx + 4, 3);
             return 0u;
         }));
    std::vector<std::vector<uint32_t>> asserts;
    Fake(0x31720, Cdecl(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
             asserts.push_back(a);
             return 0u;
         }));
    constexpr uint32_t kLoaderClass = 0xC1A51260;
    uint32_t registered = kLoaderClass;
    int links = 0;
    Fake(0x3f3e0, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ(a[0], 0x229908u);
             return registered;
         }));
    Fake(0x40110, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {
             ++links;
             return 0u;
         }));
    const uint32_t iterator = AllocData(8);
    // Junk in both words shows that the start writes them itself and does not rely on zeroed
    // memory.
    WriteWords(iterator, {0x11111111, 0x22222222});
    EXPECT_EQ(CallThiscall(0x1721c0, iterator), iterator);
    EXPECT_EQ(links, 1);
    EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{{kLoaderClass, 0xFFFFFFFFu}}));
    EXPECT_EQ(ReadWords(iterator, 2), (std::vector<uint32_t>{kLoaderClass, 3}));
    EXPECT_TRUE(asserts.empty());

    // Registered already: no second registration.
    CallThiscall(0x1721c0, iterator);
    EXPECT_EQ(links, 1);

    // A class that stays 0 stops at the assertion.
    WriteWords(kLoaderClassGlobal, {0});
    registered = 0;
    CallThiscall(0x1721c0, iterator);
    // The fake assertion returns, so the call still comes back, with class 0 in the iterator.
    EXPECT_EQ(asserts, (std::vector<std::vector<uint32_t>>{{0x229c98, 0x229c6c, 1067}}));
    EXPECT_EQ(ReadWords(iterator, 2), (std::vector<uint32_t>{0, 3}));
}

}  // namespace
