// The package-file search over a fake file manager: the refused suffix, the name itself,
// the order of the direct candidates, the listing phase and texts too long for their buffers.
#include "engine/memory/guard_pair_check.h"
#include "runtime/kit/kit.h"
#include "engine/platform/text_fakes.h"

namespace {

constexpr uint32_t kFind = 0x32850, kFindCompare = 0x32dbb;
constexpr uint32_t kPathsGlobal = 0x2c2f10, kFolder = 0x2c4f18, kLanguage = 0x01F0E000;

class PackageSearchTest : public TextFakesFixture {
protected:
    void SetUp() override {
        TextFakesFixture::SetUp();
        InstallTextFakes();
        InstallFileManager();
        WriteGuestU32(0x37ce18, 0x21);
        WriteWideText(0x2319b8, u"~rf");
        WriteWideText(0x2314e0, u"dfl");
        WriteWideText(0x2319a8, u"+");
        WriteWideText(0x229ca0, u"*");
        WriteWideText(0x2316e4, u"\\");
        WriteWideText(0x23158c, u"%X%X%X%X");
        WriteWideText(0x2303fc, u".");
        WriteWideText(0x2319a4, u"_");
        WriteWideText(0x231960, u"found %s at %s");
        WriteWideText(0x2298a8, u"");
        WriteWideText(kLanguage, u"dfl");
        Fake(0x36820, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return kLanguage; }));
        Fake(0x2f910, [this](GuestContext* c) {
            logged.push_back(Format(c, 1));
            c->esp += 4;
        });
        Fake(0x314f0, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            exists_calls.push_back(ReadWideText(a[0]));
            return 1u;
        }));
        // wide_string_array_assign (ret 4): the destination takes copies of the records.
        Fake(0x327c0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
            uint32_t n = ReadGuestU32(a[0] + 4), data = n ? AllocHeap(c, 12 * n) : 0;
            for (uint32_t i = 0; i < 3 * n; ++i) WriteGuestU32(data + 4 * i, ReadGuestU32(ReadGuestU32(a[0]) + 4 * i));
            WriteGuestU32(c->ecx, data);
            WriteGuestU32(c->ecx + 4, n);
            WriteGuestU32(c->ecx + 8, n);
            return c->ecx;
        }));
        // wide_string_array_remove (index, count), ret 8: only the whole array here.
        Fake(0x121b0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            EXPECT_EQ(a[0], 0u);
            EXPECT_EQ(a[1], ReadGuestU32(c->ecx + 4));
            WriteGuestU32(c->ecx + 4, 0);
            ++removals;
            return 0u;
        }));
        paths = AllocData(96);
        WriteGuestU32(kPathsGlobal, paths);
        SetPaths({}, u"", u"");
        WriteWideText(kFolder, u"");
    }
    uint32_t Wide(const std::u16string& s) {
        if (s.empty()) return 0;
        uint32_t a = AllocData(2 * static_cast<uint32_t>(s.size() + 1));
        WriteWideText(a, s);
        return a;
    }
    void SetString(uint32_t at, const std::u16string& s) {
        uint32_t n = s.empty() ? 0 : static_cast<uint32_t>(s.size() + 1);
        WriteWords(at, {Wide(s), n, n});
    }
    void SetPaths(const std::vector<std::u16string>& search, const std::u16string& id_folder, const std::u16string& id_ext) {
        SetString(paths + 60, id_folder);
        SetString(paths + 72, id_ext);
        // Two spare records past the count, which no search may reach.
        uint32_t n = static_cast<uint32_t>(search.size()), data = AllocData(12 * (n + 2));
        for (uint32_t i = 0; i < n + 2; ++i) SetString(data + 12 * i, i < n ? search[i] : u"spare\\*");
        WriteWords(paths + 84, {data, n, n + 2});
    }
    uint32_t Find(const std::u16string& name, uint32_t identifier = 0) {
        out = AllocData(1024);
        WriteWideText(out, u"untouched");
        probes.clear();
        listings.clear();
        return CallCdecl(kFind, {Wide(name.empty() ? u"" : name), identifier, out});
    }
    uint32_t paths = 0, out = 0;
    int removals = 0;
    std::vector<std::u16string> logged, exists_calls;
};

TEST_F(PackageSearchTest, RefusedSuffixAndTheNameItself) {
    files[u"Pk"] = {};
    files[u"~rf"] = {};
    EXPECT_EQ(Find(u"Pk~RF"), 0u);
    EXPECT_TRUE(probes.empty());
    EXPECT_EQ(ReadWideText(out), u"untouched");
    EXPECT_EQ(Find(u"~rf"), 1u);  // the suffix alone is searched
    SetPaths({u"maps\\*.unr"}, u"", u"");
    EXPECT_EQ(Find(u"Pk"), 1u);
    EXPECT_EQ(ReadWideText(out), u"Pk");
    EXPECT_EQ(probes, std::vector<std::u16string>{u"Pk"});
}

TEST_F(PackageSearchTest, DirectCandidatesInOrder) {
    SetPaths({u"maps\\*.unr", u"sys\\"}, u"ids", u".id");
    WriteWideText(kFolder, u"X\\");
    uint32_t id = AllocData(16);
    WriteWords(id, {0x11, 0x22, 0x33, 0x44});
    EXPECT_EQ(Find(u"Pk", id), 0u);
    std::vector<std::u16string> pass0 = {u"Pk", u"maps\\Pk", u"maps\\Pk.unr", u"sys\\Pk",
                                         u"ids\\00000011000000220000003300000044",
                                         u"ids\\00000011000000220000003300000044.id"};
    std::vector<std::u16string> expected = pass0;
    for (size_t i = 1; i < pass0.size(); ++i) expected.push_back(u"X\\+" + pass0[i]);
    EXPECT_EQ(probes, expected);
    EXPECT_EQ(listings, (std::vector<std::u16string>{u"maps\\*.unr", u"sys\\*", u"ids\\*.id", u"X\\+maps\\*.unr",
                                                     u"X\\+sys\\*", u"X\\+ids\\*.id"}));
    EXPECT_TRUE(logged.empty());

    // Another language: the language-marked candidate first, the bare one probed twice.
    WriteWideText(kLanguage, u"frz");
    WriteWideText(kFolder, u"");
    SetPaths({u"maps\\*.unr"}, u"", u"");
    files[u"maps\\Pk.unr"] = {};
    EXPECT_EQ(Find(u"Pk"), 1u);
    EXPECT_EQ(probes, (std::vector<std::u16string>{u"Pk", u"maps\\Pk", u"maps\\Pk.frz_unr", u"maps\\Pk",
                                                   u"maps\\Pk.unr"}));
    EXPECT_EQ(ReadWideText(out), u"maps\\Pk.unr");
    EXPECT_TRUE(exists_calls.empty());

    // The identifier slot's find opens the file once.
    WriteWideText(kLanguage, u"DFL");
    SetPaths({}, u"ids", u"");
    files[u"ids\\00000011000000220000003300000044."] = {};
    EXPECT_EQ(Find(u"Pk", id), 1u);
    EXPECT_EQ(exists_calls, std::vector<std::u16string>{u"ids\\00000011000000220000003300000044."});
}

TEST_F(PackageSearchTest, ListingsMatchWithoutCaseAndTheLastMatchDecides) {
    SetPaths({u"maps\\*.unr"}, u"", u"");
    files[u"maps\\PK.unr"] = {};
    EXPECT_EQ(Find(u"pk"), 1u);
    EXPECT_EQ(ReadWideText(out), u"maps\\PK.unr");
    EXPECT_EQ(logged, std::vector<std::u16string>{u"found pk at maps\\PK.unr"});
    EXPECT_EQ(removals, 2);  // the returned array and the local list
    EXPECT_TRUE(exists_calls.empty());

    // Two matches, one equal to name-with-tail, one to the name: every one is probed and
    // the later one decides.
    files.clear();
    logged.clear();
    files[u"maps\\A.UNR"] = {};
    listing_override[u"maps\\*.unr"] = {u"A.UNR", u"zz", u"A"};
    EXPECT_EQ(Find(u"a"), 0u);
    EXPECT_EQ(probes, (std::vector<std::u16string>{u"a", u"maps\\a", u"maps\\a.unr", u"maps\\A.UNR", u"maps\\A"}));
    listing_override[u"maps\\*.unr"] = {u"A", u"zz", u"A.UNR"};
    EXPECT_EQ(Find(u"a"), 1u);
    EXPECT_EQ(ReadWideText(out), u"maps\\A.UNR");
    EXPECT_EQ(logged, std::vector<std::u16string>{u"found a at maps\\A.UNR"});
}

TEST_F(PackageSearchTest, TextsTooLongForTheirBuffersAreSkipped) {
    std::u16string long_path(255, u'p');
    SetPaths({long_path + u"\\*.u", u"ok\\*.u"}, u"", u"");
    files[u"ok\\Pk.u"] = {};
    EXPECT_EQ(Find(u"Pk"), 1u);
    for (auto& p : probes) EXPECT_LT(p.size(), 256u);
    EXPECT_EQ(ReadWideText(out), u"ok\\Pk.u");
    // A name that cannot be out is probed neither as itself nor below a search path, and
    // no extension candidate is built from the part of out that fitted.
    files[u".u"] = {};
    files[u"ok\\.u"] = {};
    EXPECT_EQ(Find(std::u16string(300, u'n')), 0u);
    EXPECT_TRUE(probes.empty());
    // A prefix folder that leaves no room: the second pass gives no candidate.
    WriteWideText(kFolder, std::u16string(255, u'x'));
    SetPaths({u"s\\*.u"}, u"", u"");
    EXPECT_EQ(Find(u"Q"), 0u);
    EXPECT_EQ(probes, (std::vector<std::u16string>{u"Q", u"s\\Q", u"s\\Q.u"}));
    EXPECT_EQ(listings, std::vector<std::u16string>{u"s\\*.u"});
}

// The comparison loop entered with the list and the frame as the routine leaves them.
TEST_F(PackageSearchTest, TheComparisonLoopEntryProbesTheRestOfTheList) {
    SetPaths({u"m\\*.u"}, u"", u"");
    files[u"m\\B.U"] = {};
    uint32_t name = Wide(u"b");
    out = AllocData(1024);
    PrepareCall({name, 0, out});
    guest::GuardFrameEnter(&ctx, 0x19aa78, 0x660 - 0xC);
    auto frame = [&](uint32_t offset, uint32_t v) { WriteGuestU32(ctx.ebp - offset, v); };
    WriteWideText(ctx.ebp - 0x260, u"m\\");
    WriteWideText(ctx.ebp - 0x660, u"b.u");
    uint32_t strings = AllocHeap(&ctx, 24);
    SetString(strings, u"zz");
    SetString(strings + 12, u"B.U");
    WriteWords(ctx.ebp - 0x4C, {strings, 2, 2});
    frame(0x14, 0);       // pass
    frame(0x18, 0);       // slot
    frame(0x24, 0);       // no tail
    frame(0x28, 0);       // found
    frame(0x2C, 0);       // entry index
    frame(0x30, 1);       // passes
    frame(0x38, 1);       // name-with-tail usable
    LookupGuestFunction(kFindCompare)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ReadWideText(out), u"m\\B.U");
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
}

}  // namespace

namespace {

class PackageSearchEntryTest : public PackageSearchTest {
protected:
    // The routine's frame as it stands inside the listing phase.
    void EnterFrame(uint32_t name, uint32_t identifier) {
        out = AllocData(1024);
        PrepareCall({name, identifier, out});
        guest::GuardFrameEnter(&ctx, 0x19aa78, 0x660 - 0xC);
        for (uint32_t offset = 0x14; offset <= 0x38; offset += 4) WriteGuestU32(ctx.ebp - offset, 0);
        WriteGuestU32(ctx.ebp - 0x30, 1);  // passes
        WriteGuestU32(ctx.ebp - 0x20, 1);  // attempts
    }
    uint32_t Run(uint32_t entry) {
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 12);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        return ctx.eax;
    }
};

TEST_F(PackageSearchEntryTest, FrameSetUpAndSuffixEntries) {
    files[u"ab~rf"] = {};
    // The last steps of the frame set-up with the old chain head in eax.
    PrepareCall({Wide(u"ab~rf"), 0, out = AllocData(1024)});
    const uint32_t head = ReadGuestU32(ctx.fs_base);
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, ctx.ebp);
    ctx.ebp = ctx.esp;
    ctx.esp -= 8;
    WriteGuestU32(ctx.esp + 4, 0xFFFFFFFF);
    WriteGuestU32(ctx.esp, 0x19aa78);
    ctx.eax = head;
    EXPECT_EQ(LookupGuestFunction(0x32860) ? (LookupGuestFunction(0x32860)(&ctx), ctx.eax) : 9u, 0u);  // refused
    EXPECT_EQ(ReadGuestU32(ctx.fs_base), head);
    // The suffix test compares the text in eax: another text lets the name be searched.
    EnterFrame(Wide(u"ab~rf"), 0);
    ctx.eax = Wide(u"xyz");
    EXPECT_EQ(Run(0x328b4), 1u);
    EXPECT_EQ(ReadWideText(out), u"ab~rf");
    EnterFrame(Wide(u"ab~rf"), 0);
    ctx.eax = Wide(u"~RF");
    EXPECT_EQ(Run(0x328b4), 0u);
}

TEST_F(PackageSearchEntryTest, ListingEntries) {
    uint32_t id = AllocData(16);
    WriteWords(id, {1, 2, 3, 4});
    SetPaths({u"m\\*.u"}, u"ids", u".id");
    files[u"ids\\Pk.id"] = {};
    files[u"m\\PK.u"] = {};
    // The identifier slot (slot 1 of one search path) at its branch: base holds the prefix
    // of the second pass; the folder, the separator and the tail follow.
    WriteWideText(kFolder, u"X\\");
    files[u"X\\+ids\\Pk.id"] = {};
    EnterFrame(Wide(u"pk"), id);
    WriteWideText(ctx.ebp - 0x260, u"X\\+");
    WriteGuestU32(ctx.ebp - 0x14, 1);
    WriteGuestU32(ctx.ebp - 0x18, 1);
    WriteGuestU32(ctx.ebp - 0x24, 0);
    WriteGuestU32(ctx.ebp - 0x30, 2);
    EXPECT_EQ(Run(0x32be4), 1u);
    EXPECT_EQ(listings, std::vector<std::u16string>{u"X\\+ids\\*.id"});
    EXPECT_EQ(ReadWideText(out), u"X\\+ids\\Pk.id");
    EXPECT_EQ(exists_calls, std::vector<std::u16string>{u"X\\+ids\\Pk.id"});
    WriteWideText(kFolder, u"");
    // At the formatting, base and tail in place: the identifier name goes into the buffer
    // the frame word holds.
    exists_calls.clear();
    listings.clear();
    EnterFrame(Wide(u"pk"), id);
    WriteWideText(ctx.ebp - 0x260, u"ids\\");
    WriteGuestU32(ctx.ebp - 0x18, 1);
    WriteGuestU32(ctx.ebp - 0x24, ReadGuestU32(paths + 72));
    const uint32_t taken = AllocData(128);
    WriteGuestU32(ctx.ebp - 0x34, taken);
    EXPECT_EQ(Run(0x32cb4), 1u);
    EXPECT_EQ(ReadWideText(taken), u"00000001000000020000000300000004");
    EXPECT_EQ(listings, std::vector<std::u16string>{u"ids\\*.id"});
    EXPECT_EQ(ReadWideText(out), u"ids\\Pk.id");
    EXPECT_EQ(exists_calls, std::vector<std::u16string>{u"ids\\Pk.id"});
    // The search-path slot at the append of the name: the base cut at the wildcard.
    EnterFrame(Wide(u"pk"), 0);
    WriteWideText(ctx.ebp - 0x260, u"m\\");
    WriteWideText(ctx.ebp - 0x260 + 6, u".u");
    WriteGuestU32(ctx.ebp - 0x24, ctx.ebp - 0x260 + 6);
    EXPECT_EQ(Run(0x32c3f), 1u);
    EXPECT_EQ(ReadWideText(out), u"m\\PK.u");

    // After a match: the identifier slot's open, then the list destroyed; or only the latter.
    for (auto [entry, opens] : {std::pair{0x32e96u, 1u}, {0x32ea3u, 0u}}) {
        exists_calls.clear();
        int before = removals;
        EnterFrame(Wide(u"pk"), id);
        WriteGuestU32(ctx.ebp - 0x18, 1);
        uint32_t strings = AllocHeap(&ctx, 12);
        SetString(strings, u"x");
        WriteWords(ctx.ebp - 0x4C, {strings, 1, 1});
        WriteWideText(out, u"found\\here");
        EXPECT_EQ(Run(entry), 1u);
        EXPECT_EQ(exists_calls.size(), opens);
        EXPECT_EQ(removals, before + 1);
        EXPECT_EQ(heap_blocks.count(strings), 0u);
    }
}

}  // namespace

namespace {

TEST_F(PackageSearchTest, GuardFunclets) {
    auto enter = [this](uint32_t e, uint32_t ebp, uint32_t esp) { return EnterUntilThrow(e, ebp, esp); };
    CheckGuardPair(enter, history, {0x32f1e, 0x32f32, -64, -60, 0x231938});
}

}  // namespace

namespace {

// The probe's answer is signed: 0 and above is a file, below 0 none.
TEST_F(PackageSearchTest, ProbeAnswersAreSigned) {
    uint32_t answer = 0;
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a4));
    WriteGuestU32(vtable + 8, FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>&) { return answer; })));
    for (auto [value, found] : {std::pair{0u, 1u}, {0x7FFFFFFFu, 1u}, {0x80000000u, 0u}, {0xFFFFFFFFu, 0u}}) {
        answer = value;
        EXPECT_EQ(Find(u"Pk"), found) << std::hex << value;
    }
}

}  // namespace
