// The start-up purge with a fake file manager: which files are logged and deleted for
// each pattern and threshold, that every local string and list is released, the entry
// inside the first loop, and the three pairs of catch routines.
#include <map>
#include <set>
#include <string>

#include "engine/memory/guard_pair_check.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kPurge = 0x4b5f0, kPurgeFirstPass = 0x4b6cc;
constexpr uint32_t kSettingsGlobal = 0x2c2f10, kFileManagerGlobal = 0x2961a4, kAllocatorGlobal = 0x2961a0,
                   kLogDeviceGlobal = 0x296190;
constexpr uint32_t kFirstPattern = 0x2380bc, kPathFormat = 0x2380b0, kSecondName = 0x229ca0, kFirstLog = 0x238078,
                   kSecondLog = 0x238010, kEmptyText = 0x2298a8;
constexpr uint32_t kPrintf = 0x31d70, kAssign = 0x948f0, kJoin = 0x4b3b0, kConcat = 0x23a80, kLogf = 0x2f910,
                   kReturnZero = 0x4b150, kArrayDestroy = 0x122a0, kArrayRemove = 0x121b0, kRealloc = 0x30330,
                   kDestroyElem2 = 0x11e90;

// Runs the purge against fakes that build string and list records in guest memory and log what
// they are asked to do. Creating fakes add the record's address to made or lists, releasing fakes
// to destroyed or lists_destroyed, and ExpectAllReleased compares the two sides. A string record
// and a list record share one layout of three words: data pointer, count, room.
struct SettingsFilePurgeTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWideText(kFirstPattern, u"%s|old*.lg1");
        WriteWideText(kPathFormat, u"%s/%s");
        WriteWideText(kSecondName, u"cache-");
        WriteWideText(kFirstLog, u"gone: %s");
        WriteWideText(kSecondLog, u"stale: %s (%i)");
        WriteWideText(kEmptyText, u"");
        // The tests fill three places of this block: the signed threshold at 44, the directory
        // string at 60 and the extension string at 72. Each string record takes 12 bytes, so the
        // two lie next to each other.
        settings = AllocData(108);
        WriteGuestU32(kSettingsGlobal, settings);
        WriteGuestU32(settings + 44, 0);  // no age threshold unless a test sets one
        SetString(settings + 60, u"T:Save");
        SetString(settings + 72, u".sav");
        WriteGuestU32(kLogDeviceGlobal, 0x1f0de5);

        // The allocator: only frees are expected.
        const uint32_t allocator = AllocData(8), avt = AllocData(12);
        WriteWords(avt, {0, 0, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                                Note(c);
                                freed.push_back(a[0]);
                                return c->eax;
                            }))});
        WriteGuestU32(allocator, avt);
        WriteGuestU32(kAllocatorGlobal, allocator);

        const uint32_t manager = AllocData(8), mvt = AllocData(44);
        WriteGuestU32(manager, mvt);
        WriteGuestU32(mvt + 12, FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          Note(c);
                          EXPECT_EQ(a[1], 0u);
                          EXPECT_EQ(a[2], 0u);
                          deleted.push_back(ReadWideText(a[0]));
                          return 1u;
                      })));
        WriteGuestU32(mvt + 40, FakeAt(Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          Note(c);
                          EXPECT_EQ(a[2], 1u);
                          EXPECT_EQ(a[3], 0u);
                          const std::u16string pattern = ReadWideText(a[1]);
                          patterns.push_back(pattern);
                          // Indexing the map adds an empty entry for an unknown pattern, so a
                          // pattern a test didn't list gives no files. Its record is then three
                          // zeros, with no storage to free.
                          const auto& names = listings[pattern];
                          // A list with names has room for two more: its count, not its room, ends a loop.
                          const uint32_t n = static_cast<uint32_t>(names.size()), room = n == 0 ? 0 : n + 2;
                          const uint32_t data = room == 0 ? 0 : AllocData(12 * room);
                          for (uint32_t i = 0; i < n; ++i) SetString(data + 12 * i, names[i]);
                          WriteWords(a[0], {data, n, room});
                          lists.insert(a[0]);
                          return a[0];
                      })));
        WriteGuestU32(kFileManagerGlobal, manager);

        // A variadic callee is faked by hand because its argument count varies. On entry [esp] is
        // the return address, then come the result record, the format and the values; adding 4 to
        // esp drops the return address alone, leaving the arguments to the caller.
        Fake(kPrintf, [this](GuestContext* c) {
            Note(c);
            const uint32_t result = ReadGuestU32(c->esp + 4);
            SetString(result, Format(ReadGuestU32(c->esp + 8), c->esp + 12));
            made.insert(result);
            ++creations;
            c->eax = result;
            c->esp += 4;
        });
        Fake(kLogf, [this](GuestContext* c) {
            Note(c);
            EXPECT_EQ(ReadGuestU32(c->esp + 4), 0x1f0de5u);
            logs.push_back(Format(ReadGuestU32(c->esp + 8), c->esp + 12));
            c->esp += 4;
        });
        // Assignment copies into a record that already exists, so it leaves made and creations
        // alone; counting it would make ExpectAllReleased expect one release too many.
        Fake(kAssign, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Note(c);
                 SetString(c->ecx, Text(a[0]));
                 return c->ecx;
             }));
        Fake(kJoin, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Note(c);
                 EXPECT_EQ(c->ecx, settings + 60);
                 // The join uses a backslash while the path format uses a forward slash, so the
                 // second pattern reads T:Save\cache-.sav but the deleted files read
                 // T:Save/cache-a.sav.
                 SetString(a[0], Text(c->ecx) + u"\\" + ReadWideText(a[1]));
                 made.insert(a[0]);
                 ++creations;
                 return a[0];
             }));
        Fake(kConcat, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Note(c);
                 SetString(a[0], Text(c->ecx) + Text(a[1]));
                 made.insert(a[0]);
                 ++creations;
                 return a[0];
             }));
        Fake(kReturnZero, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Note(c);
                 values_asked.push_back(ReadWideText(a[0]));
                 return value;
             }));
        Fake(kArrayDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 Note(c);
                 lists_destroyed.push_back(c->ecx);
                 return 0u;
             }));
        // The second list is emptied by removing its elements from 0 up to its count, and its
        // storage is freed in a separate step. The fake leaves the record as it is, so the data
        // pointer is still there for that step.
        Fake(kArrayRemove, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 0u);
                 EXPECT_EQ(a[1], ReadGuestU32(c->ecx + 4));
                 Note(c);
                 lists_destroyed.push_back(c->ecx);
                 return 0u;
             }));
        // A string is released in two steps: its count and room are set to 0 and this call, given
        // the element size 2, drops the storage; then the destroy call follows. The fake checks
        // that the zeros are written first.
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Note(c);
                 EXPECT_EQ(a[0], 2u);
                 EXPECT_EQ(ReadGuestU32(c->ecx + 4), 0u);
                 EXPECT_EQ(ReadGuestU32(c->ecx + 8), 0u);
                 reallocated.push_back(c->ecx);
                 return 0u;
             }));
        Fake(kDestroyElem2, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // The latest release must have been for this same record, so destroying a string
                 // whose storage was not given up first fails here. This fake takes no note of the
                 // try state, so the expected state list has one entry per release.
                 EXPECT_FALSE(reallocated.empty() || reallocated.back() != c->ecx) << "destroyed without release";
                 destroyed.insert(c->ecx);
                 return 0u;
             }));
    }

    // The try state while a callee runs ([ebp-4] of the purge's frame).
    void Note(GuestContext* c) { states.push_back(static_cast<int32_t>(ReadGuestU32(c->ebp - 4))); }
    void SetString(uint32_t s, const std::u16string& text) {
        if (text.empty()) {
            WriteWords(s, {0, 0, 0});
            return;
        }
        const uint32_t data = AllocData(2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(data, text);
        // The count includes the terminating zero: "n0" gets 3 units, 6 bytes. An empty text has
        // count 0 and no storage instead of a lone terminator.
        const uint32_t n = static_cast<uint32_t>(text.size()) + 1;
        WriteWords(s, {data, n, n});
    }
    std::u16string Text(uint32_t s) { return ReadGuestU32(s + 4) == 0 ? u"" : ReadWideText(ReadGuestU32(s)); }
    // %s takes a wide text, %i a number.
    std::u16string Format(uint32_t format, uint32_t args) {
        std::u16string f = ReadWideText(format), out;
        for (size_t i = 0; i < f.size(); ++i) {
            if (f[i] != u'%') {
                out += f[i];
                continue;
            }
            const uint32_t arg = ReadGuestU32(args);
            args += 4;
            // Steps to the letter after the percent sign; each placeholder uses up one 4-byte
            // word. Anything but s is printed as a signed number, so 0xFFFFFFFF comes out as -1.
            if (f[++i] == u's') {
                out += ReadWideText(arg);
            } else {
                const std::string n = std::to_string(static_cast<int32_t>(arg));
                out += std::u16string(n.begin(), n.end());
            }
        }
        return out;
    }
    // Lets one test run the purge several times. The settings block and value keep their contents,
    // but listings is emptied too, so a test fills it again after this call.
    void Clear() {
        listings.clear();
        patterns.clear(), deleted.clear(), logs.clear(), values_asked.clear();
        made.clear(), destroyed.clear(), lists.clear();
        reallocated.clear(), lists_destroyed.clear(), freed.clear();
        creations = 0;
        states.clear();
    }
    // Every string the routine made was released, and both lists were taken apart.
    void ExpectAllReleased() {
        EXPECT_EQ(destroyed, made);
        // The sets hold addresses, not strings: two strings made one after the other in the same
        // slot appear once in made. Comparing the number of releases with creations catches a
        // missed release in that case.
        EXPECT_EQ(reallocated.size(), creations);
        std::set<uint32_t> taken_apart(lists_destroyed.begin(), lists_destroyed.end());
        EXPECT_EQ(taken_apart, lists);
        EXPECT_EQ(lists_destroyed.size(), 2u);
    }

    uint32_t settings = 0, value = 0;
    size_t creations = 0;
    std::map<std::u16string, std::vector<std::u16string>> listings;
    std::vector<std::u16string> patterns, deleted, logs, values_asked;
    std::set<uint32_t> made, destroyed, lists;
    std::vector<uint32_t> reallocated, lists_destroyed, freed;
    std::vector<int32_t> states;
};

TEST_F(SettingsFilePurgeTest, FirstPatternFilesAreLoggedAndDeleted) {
    listings[u"T:Save|old*.lg1"] = {u"old1.lg1", u"old22.lg1"};
    // This file is listed but stays: the second listing is made even at threshold 0, and its
    // storage must be freed although no file of it is looked at.
    listings[u"T:Save\\cache-.sav"] = {u"cache-a.sav"};
    CallCdecl(kPurge);
    EXPECT_EQ(patterns, (std::vector<std::u16string>{u"T:Save|old*.lg1", u"T:Save\\cache-.sav"}));
    EXPECT_EQ(logs, (std::vector<std::u16string>{u"gone: T:Save/old1.lg1", u"gone: T:Save/old22.lg1"}));
    EXPECT_EQ(deleted, (std::vector<std::u16string>{u"T:Save/old1.lg1", u"T:Save/old22.lg1"}));
    EXPECT_TRUE(values_asked.empty()) << "threshold 0 skips the second pass";
    ExpectAllReleased();
    EXPECT_EQ(freed.size(), 1u) << "the second list's storage";
}

TEST_F(SettingsFilePurgeTest, NoMatchesAndAnEmptyDirectory) {
    SetString(settings + 60, u"");
    WriteGuestU32(settings + 44, 0xFFFFFFFF);
    CallCdecl(kPurge);
    EXPECT_EQ(patterns, (std::vector<std::u16string>{u"|old*.lg1", u"\\cache-.sav"}));
    EXPECT_TRUE(logs.empty());
    EXPECT_TRUE(deleted.empty());
    EXPECT_TRUE(freed.empty()) << "an empty list has no storage";
    ExpectAllReleased();
}

TEST_F(SettingsFilePurgeTest, SecondPassDeletesWhereTheValueExceedsTheThreshold) {
    // The comparison is signed and strict: value 5 exceeds 4 but not 5, and 0xFFFFFFFF counts as
    // -1, which exceeds -2 but not 1.
    struct Row {
        int32_t threshold;
        uint32_t value;
        bool deletes;
    } rows[] = {
        {0, 100, false},          // threshold 0: no second pass at all
        {5, 0, false},            // this platform's value 0 is never above a positive threshold
        {-1, 0, true},            // a negative threshold takes every file
        {4, 5, true},  {5, 5, false},
        {1, 0xFFFFFFFF, false},   // signed: -1 is below 1
        {-2, 0xFFFFFFFF, true},
    };
    for (const Row& r : rows) {
        Clear();
        listings[u"T:Save\\cache-.sav"] = {u"cache-a.sav", u"cache-b.sav"};
        WriteGuestU32(settings + 44, static_cast<uint32_t>(r.threshold));
        value = r.value;
        CallCdecl(kPurge);
        SCOPED_TRACE(testing::Message() << r.threshold << " " << r.value);
        EXPECT_EQ(values_asked.size(), r.threshold == 0 ? 0u : 2u);
        if (r.deletes) {
            EXPECT_EQ(deleted, (std::vector<std::u16string>{u"T:Save/cache-a.sav", u"T:Save/cache-b.sav"}));
            const std::string v = std::to_string(static_cast<int32_t>(r.value));
            const std::u16string n(v.begin(), v.end());
            EXPECT_EQ(logs, (std::vector<std::u16string>{u"stale: T:Save/cache-a.sav (" + n + u")",
                                                          u"stale: T:Save/cache-b.sav (" + n + u")"}));
        } else {
            EXPECT_TRUE(deleted.empty());
            EXPECT_TRUE(logs.empty());
        }
        ExpectAllReleased();
        EXPECT_EQ(freed.size(), 1u);
    }
}

TEST_F(SettingsFilePurgeTest, EntryInsideTheFirstLoopGoesOnFromItsIndex) {
    listings[u"T:Save\\cache-.sav"] = {};
    PrepareCall({});
    // Builds by hand the frame the purge has at this point: 0x60 bytes of locals and state 4,
    // meaning that the first path and its list exist. The routine takes this frame down itself,
    // which the esp and ebp checks confirm.
    guest::GuardFrameEnter(&ctx, 0x19bae8, 0x60);
    guest::SetTryState(&ctx, 4);
    const uint32_t path1 = ctx.ebp - 0x24, list1 = ctx.ebp - 0x30;
    SetString(path1, u"T:Save|old*.lg1");
    // The purge will release this path though no fake created it, so the test books it as made;
    // otherwise ExpectAllReleased would find a release without a creation.
    made.insert(path1);
    ++creations;
    const uint32_t names = AllocData(36);
    SetString(names, u"n0");
    SetString(names + 12, u"n1");
    SetString(names + 24, u"n2");
    WriteWords(list1, {names, 3, 3});
    lists.insert(list1);
    // edi is the loop index: starting at 1 skips n0, so n1 and n2 are deleted.
    ctx.edi = 1;
    ctx.esi = ctx.ebx = ctx.ecx = ctx.edx = ctx.eax = 0x5A5A5A5A;  // not read
    LookupGuestFunction(kPurgeFirstPass)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(deleted, (std::vector<std::u16string>{u"T:Save/n1", u"T:Save/n2"}));
    EXPECT_EQ(patterns, (std::vector<std::u16string>{u"T:Save\\cache-.sav"}));
    ExpectAllReleased();
}

// Each call runs under the state whose unwind step destroys exactly the locals alive then:
// 2 the guards, 3 the first path, 4 its list, 5 the file's path, 6 the joined text, 7 the
// second pattern, 8 the second list (its pattern and joined text gone), 9 a path of it.
TEST_F(SettingsFilePurgeTest, EveryCallRunsUnderTheStateOfTheLiveLocals) {
    listings[u"T:Save|old*.lg1"] = {u"old1.lg1"};
    listings[u"T:Save\\cache-.sav"] = {u"cache-a.sav"};
    WriteGuestU32(settings + 44, 0xFFFFFFFF);
    CallCdecl(kPurge);
    EXPECT_EQ(deleted, (std::vector<std::u16string>{u"T:Save/old1.lg1", u"T:Save/cache-a.sav"}));
    // A creating call runs under the state from before its result exists, and a release runs after
    // the state has dropped again. The file's path, for example, is printed in state 4, assigned
    // in 5 and released in 4, so an exception during the release would not destroy it a second
    // time.
    EXPECT_EQ(states, (std::vector<int32_t>{
                          2, 3,              // first pattern printed, listed
                          4, 5, 4, 4, 4,     // file path printed, assigned, released, logged, deleted
                          3, 2,              // first list destroyed, first path released
                          2, 6, 7, 8, 8,     // joined, concatenated, listed, both released
                          8, 9, 9, 9, 8,     // path printed, its value asked, logged, deleted, released
                          2, 2}));           // second list emptied, its storage freed
}

// The first two pairs are 17 and 7 bytes long: the rethrow returns at its own end, the name
// funclet runs the third pair's name funclet's calls.
TEST_F(SettingsFilePurgeTest, CatchRoutinesRethrowTextsAndNameTheGuards) {
    auto enter = [this](uint32_t entry, uint32_t ebp, uint32_t esp) { return EnterUntilThrow(entry, ebp, esp); };
    // The gaps show the lengths: 0x4b921 - 0x4b910 is 17 and 0x4b928 - 0x4b921 is 7. The first two
    // rows end with 0x4b954, the second entry of the third row, whose calls they share; the third
    // row leaves the last members at their defaults.
    for (const GuardPair& p : {GuardPair{0x4b910, 0x4b921, -0x18, -0x14, 0x237ff0, 0x4b921, 0x4b954},
                               GuardPair{0x4b928, 0x4b939, -0x18, -0x14, 0x237fd8, 0x4b939, 0x4b954},
                               GuardPair{0x4b940, 0x4b954, -0x18, -0x14, 0x237fb4}})
        CheckGuardPair(enter, history, p);
}

}  // namespace
