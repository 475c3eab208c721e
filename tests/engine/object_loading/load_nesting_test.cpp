// Load nesting: begin and end with their assertions, the read and post-load passes of the
// outermost end, import links, a thrown text caught by the end's catch, and the loader
// services.
#include <gtest/gtest.h>

#include "runtime/guest_memory.h"
#include "runtime/guest_resume.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kBegin = 0x3a2b0, kEnd = 0x3a3b0, kEndCatch = 0x3a562, kPostLoadIfNeeded = 0x36e70,
                   kPostLoadBase = 0x38e70, kPostLoadBase38e7d = 0x38e7d, kLoaderAt = 0x37b80, kSetLoader = 0x38f10;
constexpr uint32_t kLogfEvent = 0x2f8b0, kLogf = 0x2f910, kLog = 0x2f880, kRealloc = 0x30330, kFullName = 0x36be0,
                   kSlot7Guarded = 0x38e80;
constexpr uint32_t kDepth = 0x385058, kLoaded = 0x385100, kImportLinks = 0x385060, kPendingHead = 0x385064,
                   kLoaders = 0x3850e8;

struct LoadNestingTest : EngineFixture {
    std::vector<RecordedCall> events, logs;
    std::vector<std::pair<uint32_t, std::u16string>> lines;  // (device, text) of the unformatted log
    std::vector<uint32_t> read, post_loaded;
    uint32_t loader = 0, archive_vtable = 0, vtable = 0, lazy_vtable = 0;

    void SetUp() override {
        EngineFixture::SetUp();
        WriteWords(0x296194, {0x1f10002});
        WriteWords(0x296198, {0x1f10003});
        WriteWords(kDepth, {0});
        WriteWords(kLoaded, {0, 0, 0});
        WriteWords(kImportLinks, {0});
        WriteWords(kPendingHead, {0});
        Fake(kLogfEvent, Recorder(3, &events));
        Fake(kLogf, Recorder(3, &logs));
        Fake(kLog, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            lines.push_back({c->ecx, ReadWideText(a[0])});
            return 0u;
        }));
        Fake(kFullName, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx + 0x100; }));
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
            uint32_t max = ReadGuestU32(c->ecx + 8), old = ReadGuestU32(c->ecx);
            uint32_t block = max ? AllocData(4 * max) : 0;
            if (old && block) std::memcpy(GuestPtr(block), GuestPtr(old), 4 * ReadGuestU32(c->ecx + 4));
            WriteGuestU32(c->ecx, block);
            return 0u;
        }));
        // A loader whose archive reads an object by clearing its 0x200.
        loader = AllocData(256);
        archive_vtable = AllocData(64);
        WriteGuestU32(loader + 164, archive_vtable);
        WriteGuestU32(archive_vtable + 16, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            read.push_back(a[0]);
            WriteGuestU32(a[0] + 28, ReadGuestU32(a[0] + 28) & ~0x200u);
            return 0u;
        })));
        WriteGuestU32(loader + 144, 1);
        WriteWords(loader + 120, {0, 0, 0, 0, 0, 0});  // no import or export records yet
        uint32_t list = AllocData(16);
        WriteWords(list, {loader});
        WriteWords(kLoaders, {list, 1, 1});
        // Post-load operations: one runs the root's part, the other forgets it.
        vtable = AllocData(64);
        WriteGuestU32(vtable + 32, FakeAt([this](GuestContext* c) {
            post_loaded.push_back(c->ecx);
            LookupGuestFunction(kPostLoadBase)(c);
        }));
        lazy_vtable = AllocData(64);
        WriteGuestU32(lazy_vtable + 32, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
            post_loaded.push_back(c->ecx);
            return 0u;
        })));
    }
    uint32_t Loaded(uint32_t flags, uint32_t table = 0) {
        uint32_t o = AllocData(64);
        WriteWords(o, {table ? table : vtable, 0, 0, 0, loader, 0, 0, flags});
        uint32_t count = ReadGuestU32(kLoaded + 4);
        uint32_t data = AllocData(4 * (count + 1));
        if (count) std::memcpy(GuestPtr(data), GuestPtr(ReadGuestU32(kLoaded)), 4 * count);
        WriteGuestU32(data + 4 * count, o);
        WriteWords(kLoaded, {data, count + 1, count + 1});
        return o;
    }
    std::vector<uint32_t> AssertLines() {
        std::vector<uint32_t> out;
        for (auto& a : asserts) out.push_back(a.args[2]);
        return out;
    }
};

TEST_F(LoadNestingTest, NestedEndsAndTheOutermostPasses) {
    CallCdecl(kBegin);
    CallCdecl(kBegin);
    // The lazy object carries the root part's flag from an earlier post-load: it is cleared first.
    uint32_t unread = Loaded(0x1000200), plain = Loaded(0x1000000), done = Loaded(0x0),
             lazy = Loaded(0x21000000, lazy_vtable);
    CallCdecl(kEnd);
    EXPECT_EQ(ReadGuestU32(kDepth), 1u);
    EXPECT_TRUE(read.empty());
    CallCdecl(kEnd);
    EXPECT_EQ(ReadGuestU32(kDepth), 0u);
    EXPECT_EQ(read, std::vector<uint32_t>{unread});
    EXPECT_EQ(post_loaded, (std::vector<uint32_t>{unread, plain, lazy}));
    EXPECT_EQ(ReadGuestU32(unread + 28), 0x20000000u);
    EXPECT_EQ(ReadGuestU32(done + 28), 0u);
    // The forgotten root part: one report naming the object.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x1f10002, 0x233578, lazy + 0x100}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args, (std::vector<uint32_t>{0x1f10003, 776, 0x234274}));
    EXPECT_EQ(ReadWords(kLoaded, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(asserts.empty());
    // An end without a begin.
    CallCdecl(kEnd);
    EXPECT_EQ(AssertLines(), std::vector<uint32_t>{3070});
}

// The post-load pass visits the entries below the count, re-read as it goes: an object a
// post-load appends is post-loaded too and fails the check of line 3098; a stale entry
// past the count, in the list's spare room, is left alone.
TEST_F(LoadNestingTest, ThePostLoadPassCoversTheListAsItGrows) {
    CallCdecl(kBegin);
    const uint32_t late = AllocData(64), stale = AllocData(64);
    WriteWords(late, {vtable, 0, 0, 0, loader, 0, 0, 0x1000000});
    WriteWords(stale, {vtable, 0, 0, 0, loader, 0, 0, 0x1000000});
    const uint32_t appender = AllocData(64);
    WriteGuestU32(appender + 32, FakeAt([this, late](GuestContext* c) {
        post_loaded.push_back(c->ecx);
        const uint32_t data = ReadGuestU32(kLoaded), count = ReadGuestU32(kLoaded + 4);
        WriteGuestU32(data + 4 * count, late);
        WriteGuestU32(kLoaded + 4, count + 1);
        LookupGuestFunction(kPostLoadBase)(c);
    }));
    const uint32_t first = Loaded(0x1000000, appender);
    const uint32_t data = AllocData(16);
    WriteWords(data, {first, 0, stale});
    WriteWords(kLoaded, {data, 1, 4});
    CallCdecl(kEnd);
    EXPECT_EQ(post_loaded, (std::vector<uint32_t>{first, late}));
    EXPECT_EQ(AssertLines(), std::vector<uint32_t>{3098});
    EXPECT_EQ(ReadGuestU32(stale + 28), 0x1000000u);
}

// An unread object without a loader: its archive part would be read through address 0 +
// its offset, so the program stops right after the report.
TEST_F(LoadNestingTest, AnUnreadObjectWithoutALoaderStopsAfterTheAssertion) {
    CallCdecl(kBegin);
    const uint32_t unread = Loaded(0x1000200);
    WriteGuestU32(unread + 16, 0);
    EXPECT_DEATH(
        {
            Fake(0x31720, Cdecl(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                     std::fprintf(stderr, "assertion from 0x%x: 0x%x %u\n", ReadGuestU32(c->esp), a[0], a[2]);
                     return 0u;
                 }));
            CallCdecl(kEnd);
        },
        "assertion from 0x3a45a: 0x234260 3086\n.*cannot go on: objects_end_load: an unread object has no loader");
    EXPECT_TRUE(read.empty());
}

TEST_F(LoadNestingTest, BeginAssertsAndImportLinks) {
    Loaded(0);
    WriteGuestU32(kPendingHead, 0x1234);
    WriteGuestU32(loader + 144, 0);
    CallCdecl(kBegin);
    EXPECT_EQ(AssertLines(), (std::vector<uint32_t>{3056, 3057, 3059}));
    CallCdecl(kBegin);  // inner: nothing checked
    EXPECT_EQ(asserts.size(), 3u);
    WriteGuestU32(kDepth, 1);
    // Import records: kept objects keep their link, others lose it, and only with links counted.
    uint32_t kept = AllocData(64), other = AllocData(64), imports = AllocData(28 * 3);
    WriteGuestU32(kept + 28, 0x4000000);
    WriteGuestU32(other + 28, 0);
    WriteGuestU32(imports + 16, kept);
    WriteGuestU32(imports + 28 + 16, other);
    WriteGuestU32(imports + 56 + 16, 0);  // a record without its object
    WriteWords(loader + 120, {imports, 3});
    WriteWords(kLoaded, {0, 0, 0});
    CallCdecl(kEnd);
    EXPECT_EQ(ReadGuestU32(imports + 28 + 16), other);
    WriteGuestU32(kImportLinks, 5);
    WriteGuestU32(kDepth, 1);
    CallCdecl(kEnd);
    EXPECT_EQ(ReadGuestU32(imports + 16), kept);
    EXPECT_EQ(ReadGuestU32(imports + 28 + 16), 0u);
    EXPECT_EQ(ReadGuestU32(kImportLinks), 0u);
}

TEST_F(LoadNestingTest, AThrownTextIsLoggedAsItIsAndLeavesTheListFull) {
    uint32_t text = AllocData(64);
    WriteWideText(text, u"Bad %s in %d");
    WriteGuestU32(archive_vtable + 16, FakeAt([text](GuestContext* c) {
        // The runtime's catch: the text in the catch slot, the catch entered, resumed.
        const uint32_t frame = c->ebp;
        WriteGuestU32(frame - 0x1c, text);
        c->esp -= 4;
        WriteGuestU32(c->esp, 0x1f7f000);
        LookupGuestFunction(kEndCatch)(c);
        const uint32_t continuation = c->eax;
        c->esp = ReadGuestU32(frame - 0x10);
        throw GuestResume{continuation};
    }));
    CallCdecl(kBegin);
    uint32_t a = Loaded(0x1000200);
    Loaded(0x1000200);
    CallCdecl(kEnd);
    EXPECT_EQ(lines, (std::vector<std::pair<uint32_t, std::u16string>>{{0x1f10002, u"Bad %s in %d"}}));
    EXPECT_EQ(ReadGuestU32(kDepth), 0u);
    EXPECT_EQ(ReadGuestU32(kLoaded + 4), 2u);
    EXPECT_TRUE(post_loaded.empty());
    EXPECT_EQ(ReadGuestU32(a + 28), 0x1000200u);
    // The next outermost begin finds the list full.
    CallCdecl(kBegin);
    EXPECT_EQ(AssertLines(), std::vector<uint32_t>{3056});
}

TEST_F(LoadNestingTest, PostLoadBaseAndLoaderServices) {
    uint32_t o = AllocData(64);
    WriteGuestU32(o + 28, 0x3);
    CallThiscall(kPostLoadBase, o);
    EXPECT_EQ(ReadGuestU32(o + 28), 0x20000003u);
    std::vector<uint32_t> slot7;
    Fake(kSlot7Guarded, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        slot7.push_back(c->ecx);
        return 0u;
    }));
    CallThiscall(kPostLoadBase38e7d, o);
    EXPECT_EQ(slot7, std::vector<uint32_t>{o});
    // The post-load check skips an object without the pending flag.
    CallThiscall(kPostLoadIfNeeded, o);
    EXPECT_TRUE(post_loaded.empty());
    // Loader list entries.
    uint32_t list = AllocData(16);
    WriteWords(list, {0x111, 0x222, 0x333});
    WriteWords(kLoaders, {list, 3, 3});
    EXPECT_EQ(CallCdecl(kLoaderAt, {2}), 0x333u);
    // Moving an object between loaders: the old export record lets go.
    uint32_t exports = AllocData(36 * 3), moved = AllocData(64);
    WriteGuestU32(loader + 132, exports);
    WriteGuestU32(exports + 36 * 1 + 28, 0);
    WriteGuestU32(exports + 36 * 2 + 28, moved);
    WriteWords(moved + 16, {loader, 2});
    CallThiscall(kSetLoader, moved, {0x4444, 7});
    EXPECT_EQ(ReadGuestU32(exports + 36 * 2 + 28), 0u);
    EXPECT_EQ(ReadWords(moved + 16, 2), (std::vector<uint32_t>{0x4444, 7}));
    // Without a loader only the new pair is stored; a record naming another object asserts.
    uint32_t fresh = AllocData(64);
    WriteWords(fresh + 16, {0, 5});
    CallThiscall(kSetLoader, fresh, {0, 0xffffffff});
    EXPECT_EQ(ReadWords(fresh + 16, 2), (std::vector<uint32_t>{0, 0xffffffff}));
    WriteGuestU32(exports + 28, o);
    WriteWords(moved + 16, {loader, 0});
    CallThiscall(kSetLoader, moved, {0, 0xffffffff});
    EXPECT_EQ(AssertLines(), std::vector<uint32_t>{269});
    WriteWords(moved + 16, {loader, 1});
    CallThiscall(kSetLoader, moved, {0, 0xffffffff});
    EXPECT_EQ(AssertLines(), (std::vector<uint32_t>{269, 268, 269}));
}

// The guards' funclets: the history ones append their routine's text (and the object's
// full name where the routine names its object) and throw on; the others throw the
// caught text on. Each call returns inside the funclet's own bytes, except in the end's
// two inner pairs (17 and 7 bytes): the rethrow returns at its own end and the name
// funclet runs the outer name funclet's calls at 0x3a58f.
TEST_F(LoadNestingTest, GuardFunclets) {
    const uint32_t frame = kStackTop - 0x400, object = AllocData(64);
    WriteGuestU32(frame - 0x1c, object);
    struct Name {
        uint32_t entry, name, calls_of;  // calls_of: the name funclet whose append and throw run
    };
    for (const Name& n : {Name{0x3a378, 0x234188, 0x3a378}, Name{0x3a543, 0x234220, 0x3a58f},
                          Name{0x3a55b, 0x234200, 0x3a58f}, Name{0x3a58f, 0x2341dc, 0x3a58f}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << n.entry);
        history.clear();
        GuestThrowReachedHost t = EnterUntilThrow(n.entry, frame, frame - 0x40);
        ExpectLines(history, {{0x229994, n.name}});
        EXPECT_EQ(history.at(0).return_address, n.calls_of + 0xF);
        EXPECT_EQ(t.return_address, n.calls_of + 0x1B);
    }
    for (auto [entry, name] : {std::pair{0x36f00u, 0x23353cu}, std::pair{0x38fe5u, 0x233d94u}}) {
        history.clear();
        EnterUntilThrow(entry, frame, frame - 0x40);
        ExpectLines(history, {{0x229994, name}, {0x22a69c, object + 0x100}});
    }
    for (auto [entry, throw_return] :
         {std::pair{0x3a364u, 0x3a378u}, std::pair{0x3a532u, 0x3a543u}, std::pair{0x3a54au, 0x3a55bu},
          std::pair{0x3a57bu, 0x3a58fu}, std::pair{0x36eecu, 0x36f00u}, std::pair{0x38fd1u, 0x38fe5u}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << entry);
        WriteGuestU32(frame - 0x18, 0x7e7e0000 + entry);
        GuestThrowReachedHost t = EnterUntilThrow(entry, frame, frame - 0x40);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(ReadGuestU32(t.object), 0x7e7e0000u + entry);
        EXPECT_EQ(t.return_address, throw_return);
    }
}

}  // namespace
