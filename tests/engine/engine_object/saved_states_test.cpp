// The level package write: the package's short file name (through the real strings), the
// summary before and after the tables, the two class-flag passes sharing one flag, the
// configured summary-only value and the writer checks between the steps.
#include <string>

#include "class_fixture.h"
#include "runtime/guest_memory.h"

namespace TW_TEST_FILE_ID {

using Args = std::vector<uint32_t>;
constexpr uint32_t kPackageWrite = 0x96ad0, kPackageWriteSecondPass = 0x96da8;
constexpr uint32_t kAddObject = 0x96110, kIteratorNext = 0x11e10, kWideSerialize = 0x31a60, kSummary = 0x2acf0,
                   kWriteNames = 0x2a190, kWriteImports = 0x2a260, kWriteExports = 0x2a480;
constexpr uint32_t kTable = 0x38511c, kTableCount = 0x385120, kConfigGlobal = 0x2c2f00;
constexpr uint32_t kRootRegister = 0x39c20, kRootLink = 0x37340;
constexpr uint32_t kSeek = 0x5EE0, kPosition = 0x5051, kWriterCheck = 0xC4EC;

struct PackageWriteTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        WriteWideText(0x2298a8, u"");
        WriteWideText(0x2316e4, u"\\");
        WriteWideText(0x22fafc, u"/");
        WriteWideText(0x22f9a0, u"SummaryOnly");
        WriteText(0x23173c, "Saves");
        WriteText(0x249830, "Mode");
        FakeClass(kRootGlobal, kRootRegister, kRootLink);
        Fake(kWideSerialize, Cdecl(2, [this](GuestContext*, const Args& a) {
                 names.push_back(ReadWideText(ReadGuestU32(a[1] + 4) ? ReadGuestU32(a[1]) : 0x2298a8));
                 log.push_back({kWideSerialize, a[0]});
                 return 0u;
             }));
        Fake(kSummary, Cdecl(2, [this](GuestContext*, const Args& a) {
                 log.push_back({kSummary, a[0], a[1]});
                 return 0u;
             }));
        for (uint32_t w : {kWriteNames, kWriteImports, kWriteExports})
            Fake(w, Stdcall(0, [this, w](GuestContext* c, const Args&) {
                     log.push_back({w, c->ecx});
                     return 0u;
                 }));
        Fake(kAddObject, Stdcall(4, [this](GuestContext* c, const Args& a) {
                 log.push_back({kAddObject, c->ecx, a[0], a[1], a[2], a[3], ReadGuestU8(a[3])});
                 WriteGuestU8(a[3], 0xF1);  // the step's own use of the flag
                 return 0u;
             }));
        Fake(kIteratorNext, Stdcall(0, [this](GuestContext* c, const Args&) {
                 EXPECT_EQ(ReadGuestU32(c->ecx), ReadGuestU32(kRootGlobal));
                 uint32_t i = ReadGuestU32(c->ecx + 4) + 1;
                 while (i < ReadGuestU32(kTableCount) && ReadGuestU32(ReadGuestU32(kTable) + 4 * i) == 0) ++i;
                 WriteWords(c->ecx + 4, {i});
                 return 0u;
             }));
        // Engine, level, loader.
        engine = AllocData(220);
        const uint32_t level = AllocData(64), loader = AllocData(200);
        WriteWords(engine + 104, {level});
        WriteWords(level + 16, {loader});
        file_name = loader + 148;
        // The linker with its archive and writer.
        linker = AllocData(216);
        const uint32_t archive_vtable = AllocData(64), writer = AllocData(8), writer_vtable = AllocData(80);
        WriteWords(linker + 164, {archive_vtable});
        WriteWords(archive_vtable + 40, {FakeAt(Stdcall(0, [this](GuestContext* c, const Args&) {
                       log.push_back({kPosition, c->ecx});
                       return 0x0B05A000u;
                   }))});
        WriteWords(archive_vtable + 52, {FakeAt(Stdcall(1, [this](GuestContext* c, const Args& a) {
                       log.push_back({kSeek, c->ecx, a[0]});
                       return 0u;
                   }))});
        WriteWords(linker + 212, {writer});
        WriteWords(writer, {writer_vtable});
        WriteWords(writer_vtable + 76, {FakeAt(Stdcall(0, [this](GuestContext*, const Args&) {
                       ++checks;
                       log.push_back({kWriterCheck});
                       return checks >= fail_from_check ? 0xE440u : 0u;
                   }))});
        // The configuration's text slot.
        const uint32_t config = AllocData(8), config_vtable = AllocData(32);
        WriteWords(config, {config_vtable});
        WriteWords(kConfigGlobal, {config});
        config_text = AllocData(64);
        WriteWideText(config_text, u"");
        WriteWords(config_vtable + 20, {FakeAt(Stdcall(3, [this](GuestContext*, const Args& a) {
                       EXPECT_EQ(a, (Args{0x23173c, 0x249830, 0}));
                       return config_text;
                   }))});
        SetFileName(u"Maps\\Level.ctw");
        SetTable({});
    }
    void SetFileName(const std::u16string& s) {
        const uint32_t data = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(data, s);
        const uint32_t count = static_cast<uint32_t>(s.size()) + 1;
        WriteWords(file_name, {data, count, count});
    }
    // Objects of the given class flags in the object table, with an empty slot between.
    Args SetTable(const Args& flags) {
        Args objects, slots{0};
        for (uint32_t f : flags) {
            const uint32_t cls = AllocData(1280), o = AllocData(40);
            WriteWords(cls + 1160, {f});
            WriteWords(o + 36, {cls});
            objects.push_back(o);
            slots.push_back(o);
            slots.push_back(0);
        }
        const uint32_t table = AllocData(4 * static_cast<uint32_t>(slots.size()) + 4);
        for (size_t i = 0; i < slots.size(); ++i) WriteWords(table + 4 * static_cast<uint32_t>(i), {slots[i]});
        WriteWords(kTable, {table, static_cast<uint32_t>(slots.size())});
        return objects;
    }
    void Write() {
        log.clear();
        names.clear();
        checks = 0;
        CallThiscall(kPackageWrite, engine, {linker});
    }
    // The log without the writer checks.
    std::vector<Args> Steps() const {
        std::vector<Args> s;
        for (const Args& e : log)
            if (e[0] != kWriterCheck) s.push_back(e);
        return s;
    }

    uint32_t engine = 0, linker = 0, file_name = 0, config_text = 0, checks = 0, fail_from_check = 0xFFFFFFFF;
    std::vector<Args> log;
    std::vector<std::u16string> names;
};

TEST_F(PackageWriteTest, TheNameIsWhatFollowsTheLastSeparator) {
    WriteWideText(config_text, u"summaryonly");  // compared without case: name and summary only
    const std::pair<std::u16string, std::u16string> rows[] = {
        {u"Maps\\Level.ctw", u"Level.ctw"}, {u"a/b\\c/Deep.ctw", u"Deep.ctw"}, {u"NoSeparator", u"NoSeparator"},
        {u"Maps\\", u""},                   {u"/x", u"x"},                       {u"", u""}};
    for (const auto& [in, want] : rows) {
        SetFileName(in);
        Write();
        EXPECT_EQ(names, (std::vector<std::u16string>{want})) << std::string(in.begin(), in.end());
        // The loader's own name is left as it was.
        EXPECT_EQ(ReadWideText(ReadGuestU32(file_name)), in);
    }
}

TEST_F(PackageWriteTest, TheSummaryOnlyValueStopsAfterTheFirstSummary) {
    const uint32_t archive = linker + 164;
    SetTable({0x4000, 0x2000});
    for (const std::u16string value : {u"SUMMARYONLY", u"SummaryOnlyNot", u""}) {
        WriteWideText(config_text, value);
        Write();
        const std::vector<Args> head{{kWideSerialize, archive}, {kPosition, archive}, {kSummary, archive, linker + 44}};
        const std::vector<Args> steps = Steps();
        if (value == u"SUMMARYONLY") {
            EXPECT_EQ(steps, head);
        } else {
            ASSERT_GT(steps.size(), head.size());
            EXPECT_EQ(std::vector<Args>(steps.begin(), steps.begin() + 3), head);
            EXPECT_EQ(steps.back(), (Args{kSummary, archive, linker + 44}));
        }
    }
}

TEST_F(PackageWriteTest, TwoPassesShareOneFlagThenTablesAndTheSummaryAgain) {
    const Args objects = SetTable({0x4000, 0x2000, 0x6000, 0x0, 0x2001, 0x4000 | 0x8000, 0xA000});
    Write();
    const uint32_t archive = linker + 164;
    std::vector<Args> got = Steps();
    ASSERT_EQ(got.size(), 3u + 6u + 5u);
    const uint32_t flag = got[3][5];
    auto add = [&](uint32_t i, uint32_t flag_value) {
        return Args{kAddObject, engine, linker, objects[i], ReadGuestU32(objects[i] + 36), flag, flag_value};
    };
    const std::vector<Args> want{{kWideSerialize, archive}, {kPosition, archive}, {kSummary, archive, linker + 44},
                                 // first pass: 0x4000; the flag starts at 0 and is not reset for the second
                                 add(0, 0), add(2, 0xF1), add(5, 0xF1),
                                 // second pass: 0x2000 without 0x4000
                                 add(1, 0xF1), add(4, 0xF1), add(6, 0xF1),
                                 {kWriteNames, linker}, {kWriteExports, linker}, {kWriteImports, linker},
                                 {kSeek, archive, 0x0B05A000}, {kSummary, archive, linker + 44}};
    EXPECT_EQ(got, want);
    // A writer check after the name, the summary, before each object of both passes, after
    // each table, the seek and the last summary.
    EXPECT_EQ(checks, 2u + 2u * 7u + 3u + 2u);
    EXPECT_EQ(calls.size(), 2u);  // the root class registered and linked once
}

TEST_F(PackageWriteTest, AWriterErrorStopsAtTheNextCheck) {
    SetTable({0x4000, 0x2000});
    // (first failing check, the last step done)
    const std::pair<uint32_t, uint32_t> rows[] = {{1, kWideSerialize}, {2, kSummary},     {3, kSummary},
                                                  {4, kAddObject},     {6, kAddObject},  {7, kWriteNames},
                                                  {8, kWriteExports},  {9, kWriteImports}, {10, kSeek}};
    for (const auto& [from, last] : rows) {
        fail_from_check = from;
        Write();
        EXPECT_EQ(checks, from) << from;
        EXPECT_EQ(Steps().back()[0], last) << from;
        EXPECT_EQ(log.back()[0], kWriterCheck) << from;
    }
    // Without a writer nothing is checked.
    WriteWords(linker + 212, {0});
    Write();
    EXPECT_EQ(checks, 0u);
    EXPECT_EQ(Steps().back()[0], kSummary);
    // Without a linker nothing happens.
    log.clear();
    CallThiscall(kPackageWrite, engine, {0});
    EXPECT_TRUE(log.empty());
}

// 0x96da8: just after the second pass's registration call, with the record in eax and the
// frame as the routine built it (locals, saved registers, the file name's unwind record and
// the pushed package text); it stores and links the class, walks the second pass and the
// tables and leaves through the routine's own exit.
TEST_F(PackageWriteTest, TheSecondPassEntryFinishesTheRegistration) {
    const Args objects = SetTable({0x4000, 0x2000});
    const uint32_t record = AllocData(1280);
    PrepareCall({linker});
    const uint32_t head = ReadGuestU32(kpcr);
    auto push = [&](uint32_t v) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, v);
    };
    push(kSentinelEbp);
    ctx.ebp = ctx.esp;
    const uint32_t flag = ctx.ebp - 0x08;
    ctx.esp -= 0x28;
    WriteWords(ctx.ebp - 0x20, {0, 0, 0});      // the file name, already serialised
    WriteWords(ctx.ebp - 0x04, {0x0B05A123});   // the summary's position
    WriteGuestU8(flag, 0x3C);                   // the first pass's flag, kept
    push(kSentinelEbx);
    push(kSentinelEsi);
    push(kSentinelEdi);
    push(ctx.ebp - 0x20);
    push(0x12000);
    push(0x10fe0);
    push(head);
    WriteWords(kpcr, {ctx.esp});
    push(0x229908);
    ctx.eax = record;
    ctx.ebx = 0xBADB0B0B;
    ctx.ecx = 0xBADC0DE;
    ctx.esi = linker;
    ctx.edi = engine;
    log.clear();
    LookupGuestFunction(kPackageWriteSecondPass)(&ctx);
    EXPECT_EQ(ReadGuestU32(kRootGlobal), record);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{kRootLink, record}}));
    const uint32_t archive = linker + 164;
    const std::vector<Args> want{
        {kAddObject, engine, linker, objects[1], ReadGuestU32(objects[1] + 36), flag, 0x3C},
        {kWriteNames, linker}, {kWriteExports, linker}, {kWriteImports, linker},
        {kSeek, archive, 0x0B05A123}, {kSummary, archive, linker + 44}};
    EXPECT_EQ(Steps(), want);
    EXPECT_EQ(ctx.esp, kStackTop);  // ret 4 popped the linker
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

}  // namespace TW_TEST_FILE_ID
