// The package linker's guards (and the position loader's) end to end: a guest throw through
// the exception glue and the kernel's raise passes a host guard (named in the history unless
// it is a text) and the base record's construction frame (its members unwound in reverse).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/exception_tables.h"
#include "support/guest_fixture.h"

namespace {

// The glue test's guest routines (tests/console/exception_handling/eh_test_guest.cpp) and their data.
constexpr uint32_t kData = 0x00500000;
constexpr uint32_t kThrowInfoWord = kData + 0x00, kThrownObject = kData + 0x04, kAttempts = kData + 0x08,
                   kThrowAgainAfter = kData + 0x30, kCatcherCallee = kData + 0x34;
constexpr uint32_t kTables = 0x00510000;
constexpr uint32_t kTextInfo = 0x26950c, kTemplate = 0x268874;
constexpr uint32_t kThrower = 0x40300, kCatcher = 0x41000;
constexpr uint32_t kText = 0x00502000;

class LinkerGuardTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        SetUpKernelForExceptions(AllocData(16));
        Fake(0x17eee7, RaiseThroughKernel());
        Fake(0x302a0, [this](GuestContext* c) {
            history.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)});
            c->esp += 4;
        });
        WriteWords(kTemplate, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, 0});
        uint32_t td_text = tables.Table(16);
        WriteText(td_text + 8, ".PAG");
        uint32_t td_int = tables.Table(16);
        WriteText(td_int + 8, ".H");
        uint32_t cta_text = tables.Table(8), cta_int = tables.Table(8);
        WriteWords(cta_text, {1, tables.Catchable(td_text)});
        WriteWords(cta_int, {1, tables.Catchable(td_int)});
        WriteWords(kTextInfo, {0, 0, 0, cta_text});
        int_info = tables.Table(16);
        WriteWords(int_info, {0, 0, 0, cta_int});
        // The catcher: a text, then anything; both continue at 0x41040.
        ExceptionTables::WriteStub(
            0x199ac0, tables.FunctionInfo(2, {{-1, 0}, {-1, 0}}, 0, 0, 1,
                                          tables.Handlers({{1, td_text, static_cast<uint32_t>(-0x18), 0x41080},
                                                           {0, 0, 0, 0x41090}})));
        WriteWords(kThrowAgainAfter, {1});
        WriteWideText(kText, u"bad file");
    }
    void Throws(uint32_t info, uint32_t object) { WriteWords(kThrowInfoWord, {info, object}); }
    // Calls the catcher, which calls `callee` with ecx as given; returns the catches.
    uint32_t CatchAround(uint32_t callee, uint32_t ecx) {
        WriteWords(kCatcherCallee, {callee});
        WriteWords(kAttempts, {0});
        ctx.ecx = ecx;
        return CallCdecl(kCatcher);
    }

    ExceptionTables tables{kTables};
    uint32_t int_info = 0;
    std::vector<std::pair<uint32_t, uint32_t>> history;  // (format, text)
};

TEST_F(LinkerGuardTest, AForwarderNamesItselfForAllButTexts) {
    // The package linker's file reader throws from its position operation.
    uint32_t reader = AllocData(48), vtable = AllocData(64);
    WriteGuestU32(reader, vtable);
    WriteGuestU32(vtable + 40, kThrower);
    uint32_t linker = AllocData(1260);
    WriteGuestU32(linker + 1256, reader);
    Throws(int_info, kData + 0x400);
    EXPECT_EQ(CatchAround(0x277e0, linker + 164), 1u);
    EXPECT_EQ(history, (std::vector<std::pair<uint32_t, uint32_t>>{{0x229994, 0x22fe48}}));
    history.clear();
    Throws(kTextInfo, kText);
    EXPECT_EQ(CatchAround(0x277e0, linker + 164), 1u);
    EXPECT_TRUE(history.empty());
}

// The position loader's object read: its name, then the loader's full name with the
// archive part's current position; a thrown text passes without either line.
TEST_F(LinkerGuardTest, TheLoadersObjectReadNamesTheLoaderAndTheArchivePosition) {
    std::vector<std::vector<uint32_t>> lines;
    Fake(0x302a0, [&](GuestContext* c) {
        lines.push_back({ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12)});
        c->esp += 4;
    });
    uint32_t loader = AllocData(2304), archive_vtable = AllocData(64), reader = AllocData(48),
             reader_vtable = AllocData(16), full_name = AllocData(32);
    WriteGuestU32(loader + 164, archive_vtable);
    WriteGuestU32(archive_vtable + 40, FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                      EXPECT_EQ(c->ecx, loader + 164);
                      return 0x5A17u;
                  })));
    WriteGuestU32(reader, reader_vtable);
    WriteGuestU32(reader_vtable + 4, kThrower);  // the read of the position throws
    WriteGuestU32(loader + 212, reader);
    Fake(0x36be0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             EXPECT_EQ(c->ecx, loader);
             EXPECT_EQ(a[0], 0u);
             return full_name;
         }));
    uint32_t slot = AllocData(4);
    uint32_t thunk = FakeAt([loader, slot](GuestContext* c) {
        c->esp -= 4;
        WriteGuestU32(c->esp, slot);
        c->esp -= 4;
        WriteGuestU32(c->esp, 0x00008FF0);
        c->ecx = loader + 164;
        CallGuestIndirect(c, 0x2cf40);
        c->esp += 4;
    });
    Throws(int_info, kData + 0x400);
    EXPECT_EQ(CatchAround(thunk, 0), 1u);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][0], 0x229994u);
    EXPECT_EQ(lines[0][1], 0x230f88u);
    EXPECT_EQ(lines[1], (std::vector<uint32_t>{0x230ce8, full_name, 0x5A17}));
    lines.clear();
    Throws(kTextInfo, kText);
    EXPECT_EQ(CatchAround(thunk, 0), 1u);
    EXPECT_TRUE(lines.empty());
}

TEST_F(LinkerGuardTest, AnErrorBuildingTheFileNameUnwindsTheTablesInReverse) {
    std::vector<std::string> unwound;
    auto action = [&](const char* what) {
        return FakeAt([&unwound, what](GuestContext* c) {
            unwound.push_back(what);
            c->esp += 4;
        });
    };
    ExceptionTables::WriteStub(0x19a495, tables.FunctionInfo(6,
                                                             {{-1, action("generations")}, {0, action("names")},
                                                              {1, action("imports")}, {2, action("exports")},
                                                              {3, action("file name")}, {4, 0}},
                                                             0, 0, 0, 0, 0));
    Fake(0x36b00, [](GuestContext* c) {
        c->eax = c->ecx;
        c->esp += 4;
    });
    Fake(0x114a0, [](GuestContext* c) { CallGuestIndirect(c, kThrower); });  // the name cannot be built
    for (uint32_t w : {0x2c512cu, 0x2c5130u, 0x2c5134u}) WriteGuestU32(w, 0);
    uint32_t linker = AllocData(164), text = AllocData(16);
    WriteWideText(text, u"x");
    Throws(int_info, kData + 0x400);
    // The catcher's callee is entered with the stack of a call: push the arguments in a thunk.
    uint32_t thunk = FakeAt([linker, text](GuestContext* c) {
        c->esp -= 4;
        WriteGuestU32(c->esp, text);
        c->esp -= 4;
        WriteGuestU32(c->esp, 0x9A0C);
        c->esp -= 4;
        WriteGuestU32(c->esp, 0x00008FF0);
        c->ecx = linker;
        CallGuestIndirect(c, 0x2af40);
        c->esp += 4;
    });
    EXPECT_EQ(CatchAround(thunk, 0), 1u);
    EXPECT_EQ(unwound, (std::vector<std::string>{"exports", "imports", "names", "generations"}));
}

// Import resolution's catch through the real glue: a text thrown while the linker of
// package 23 loads turns the load to the replacement package and resumes the retry;
// for another package the text goes on outwards.
TEST_F(LinkerGuardTest, AFailedLoadOfPackage23RetriesWithItsReplacement) {
    uint32_t names = AllocData(4 * 701);  // entries 0 to 700
    WriteGuestU32(0x381030, names);
    for (auto [index, text] : std::initializer_list<std::pair<uint32_t, std::u16string>>{
             {20, u"Core"}, {664, u"Package"}, {23, u"Engine"}, {24, u"Editor"}, {700, u"Other"}}) {
        uint32_t entry = AllocData(12 + 2 * static_cast<uint32_t>(text.size() + 1));
        WriteWideText(entry + 12, text);
        WriteGuestU32(names + 4 * index, entry);
    }
    WriteWideText(0x2305c8, u"Other");
    WriteWideText(0x2300fc, u"OldCls");
    std::map<std::u16string, uint32_t> packages;
    for (auto [text, name] : {std::pair{u"Engine", 23u}, {u"Editor", 24u}, {u"Other", 700u}}) {
        packages[text] = AllocData(52);
        WriteGuestU32(packages[text] + 32, name);
    }
    Fake(0x3fd00, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
        return packages.at(ReadWideText(a[1]));
    }));
    Fake(0x13660, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }));
    uint32_t source = AllocData(1260);
    for (uint32_t b = 0; b < 256; ++b) WriteGuestU32(source + 220 + 4 * b, 0xFFFFFFFF);
    std::vector<uint32_t> asked;
    Fake(0x43990, [&](GuestContext* c) {
        asked.push_back(ReadGuestU32(c->esp + 4));
        if (ReadGuestU32(c->esp + 4) != packages[u"Other"]) return CallGuestIndirect(c, kThrower);
        c->eax = source;
        c->esp += 4;
    });
    Throws(kTextInfo, kText);
    // A linker whose one import is resolved by a thunk that calls the resolution (0x29400)
    // with the import's index 0.
    auto resolving = [this](uint32_t linker) {
        return FakeAt([linker](GuestContext* c) {
            c->esp -= 4;
            WriteGuestU32(c->esp, 0);
            c->esp -= 4;
            WriteGuestU32(c->esp, 0x00008FF0);
            c->ecx = linker;
            CallGuestIndirect(c, 0x29400);
            c->esp += 4;
        });
    };
    for (const char16_t* package : {u"Engine", u"Editor"}) {
        uint32_t linker = AllocData(1260), import = AllocData(28);
        WriteWords(import, {20, 664, 0, ReadGuestU32(packages.at(package) + 32), 0, 0, 0xFFFFFFFF});
        WriteWords(linker + 120, {import, 1, 1});
        asked.clear();
        uint32_t thunk = resolving(linker);
        bool engine = package == std::u16string(u"Engine");
        WriteWords(kAttempts, {0});
        uint32_t catches = CatchAround(thunk, 0);
        EXPECT_EQ(catches, engine ? 0u : 1u);
        std::vector<uint32_t> loads{packages[u"Editor"]};
        if (engine) loads = {packages[u"Engine"], packages[u"Other"]};
        EXPECT_EQ(asked, loads);
        EXPECT_EQ(ReadWords(import + 16, 3),
                  (std::vector<uint32_t>{0, engine ? source : 0u, 0xFFFFFFFF}));
        EXPECT_TRUE(history.empty());
    }
    // A text thrown after a load that succeeded, the try block closed, passes the frame's
    // handler and the guard unchanged.
    Fake(0x13660, [](GuestContext* c) { CallGuestIndirect(c, kThrower); });
    uint32_t linker = AllocData(1260), import = AllocData(28);
    WriteWords(import, {20, 664, 0, 700, 0, 0, 0xFFFFFFFF});
    WriteWords(linker + 120, {import, 1, 1});
    asked.clear();
    uint32_t thunk = resolving(linker);
    WriteWords(kAttempts, {0});
    EXPECT_EQ(CatchAround(thunk, 0), 1u);
    EXPECT_EQ(asked, (std::vector<uint32_t>{packages[u"Other"]}));
    EXPECT_EQ(ReadWords(import + 16, 3), (std::vector<uint32_t>{0, source, 0xFFFFFFFF}));
    EXPECT_TRUE(history.empty());
}

}  // namespace
