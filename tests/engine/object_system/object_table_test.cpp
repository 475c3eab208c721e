// The object table and hash: finding by class, outer and name (hash walk and whole-table
// scan), index recycling and table growth, unhashing, the checked find's report; the
// class family's link and pending registration.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kFind = 0x3b760, kFindChecked = 0x3b950, kTableAdd = 0x3a6e0, kHashRemove = 0x36630,
                   kPop4 = 0x38370, kTableAdd3a730 = 0x3a730, kFind3b93e = 0x3b93e;
constexpr uint32_t kLinkRoot = 0x37340, kRegisterPending = 0x39f00, kCast100A = 0x368d0;
constexpr uint32_t kNameFindOrAdd = 0x33280, kResolveName = 0x3fe30, kRemove4 = 0x28c60, kRealloc = 0x30330,
                   kLogf = 0x2f910, kLocalize = 0x318d0, kConditionalRegister = 0x36da0, kRecordConstruct = 0x18980;
constexpr uint32_t kTable = 0x38511c, kFreeList = 0x385128, kHash = 0x381050, kNameArray = 0x381030;
constexpr uint32_t kRootGlobal = 0x3850bc, kMetaGlobal = 0x2f5a6c, kInitialised = 0x385050;
constexpr uint32_t kPendingHead = 0x385064, kPendingArray = 0x38510c, kDepth = 0x38505c;
constexpr uint32_t kErrorDevice = 0x296194;

struct ObjectTableTest : EngineFixture {
    std::map<std::u16string, uint32_t> names;  // text -> name index
    std::vector<RecordedCall> logs, localizes, registered;
    uint32_t root_class = 0, meta = 0;
    std::vector<uint32_t> realloc_returns;

    void SetUp() override {
        EngineFixture::SetUp();
        for (uint32_t b = 0; b < 4096; ++b) WriteGuestU32(kHash + 4 * b, 0);
        WriteWords(kTable, {0, 0, 0});
        WriteWords(kFreeList, {0, 0, 0});
        WriteWords(kInitialised, {0});
        WriteWords(kErrorDevice, {0x1f10002});
        // The name array: entry i's text at +12.
        uint32_t entries = AllocData(4 * 64);
        WriteWords(kNameArray, {entries, 64, 64});
        const char16_t* texts[] = {u"", u"Alpha", u"Beta", u"Gamma", u"Engine", u"Pkg"};
        for (uint32_t i = 1; i < 6; ++i) {
            uint32_t e = AllocData(12 + 32);
            WriteWideText(e + 12, texts[i]);
            WriteWords(entries + 4 * i, {e});
            names[texts[i]] = i;
        }
        // name_find_or_add: this-call (text, mode) on a slot; mode 0 finds only.
        Fake(kNameFindOrAdd, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            auto it = names.find(ReadWideText(a[0]));
            WriteGuestU32(c->ecx, it == names.end() ? 0 : it->second);
            return c->ecx;
        }));
        Fake(kResolveName, Cdecl(4, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }));
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            realloc_returns.push_back(ReadGuestU32(c->esp));
            uint32_t block = AllocData(4 * ReadGuestU32(c->ecx + 8) * a[0] + 16);
            uint32_t old = ReadGuestU32(c->ecx);
            if (old) std::memcpy(GuestPtr(block), GuestPtr(old), 4 * ReadGuestU32(c->ecx + 4));
            WriteGuestU32(c->ecx, block);
            return 0u;
        }));
        Fake(kRemove4, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
            uint32_t count = ReadGuestU32(c->ecx + 4), data = ReadGuestU32(c->ecx);
            for (uint32_t i = a[0]; i + a[1] < count; ++i) WriteGuestU32(data + 4 * i, ReadGuestU32(data + 4 * (i + a[1])));
            WriteGuestU32(c->ecx + 4, count - a[1]);
            return 0u;
        }));
        Fake(kLogf, Recorder(5, &logs));
        Fake(kLocalize, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            localizes.push_back({ReadGuestU32(c->esp), a});
            return 0x1f30000u;
        }));
        // Classes: the root (registered already), a subclass and an unrelated class.
        meta = AllocData(1280);
        WriteWords(kMetaGlobal, {meta});
        root_class = MakeClass(0, 4);
        WriteWords(kRootGlobal, {root_class});
    }

    uint32_t MakeClass(uint32_t super, uint32_t name) {
        uint32_t c = AllocData(1280);
        WriteWords(c + 32, {name, meta, super});
        return c;
    }
    uint32_t MakeObject(uint32_t cls, uint32_t outer, uint32_t name) {
        uint32_t o = AllocData(40);
        WriteWords(o, {0x1f50000, 0xFFFFFFFF, 0, 0, 0, 0xFFFFFFFF, outer, 0, name, cls});
        return o;
    }
    // Adds through the translation: a new or recycled index, hashed.
    uint32_t Add(uint32_t object, uint32_t index = 0xFFFFFFFF) {
        CallThiscall(kTableAdd, object, {index});
        return ReadGuestU32(object + 4);
    }
    uint32_t WText(std::u16string_view s) {
        uint32_t t = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(t, s);
        return t;
    }
};

TEST_F(ObjectTableTest, FindByHashAndByTableScan) {
    uint32_t sub = MakeClass(root_class, 5), other = MakeClass(root_class, 5);
    uint32_t pkg = MakeObject(root_class, 0, 4);
    Add(pkg);
    uint32_t inner_first = MakeObject(sub, pkg, 1);   // "Alpha" inside the package, earlier in the table
    uint32_t top_b = MakeObject(sub, 0, 2);           // "Beta" at the top
    Add(inner_first);
    Add(top_b);
    uint32_t inner_second = MakeObject(sub, pkg, 1);
    Add(inner_second);                               // same outer and name: hashed last, found first
    uint32_t any = 0xFFFFFFFF;
    struct Case {
        uint32_t cls, outer;
        const char16_t* name;
        uint32_t exact, expected;
    } cases[] = {
        {0, any, u"Nothing", 0, 0},                 // not in the name table
        {0, 0, u"Nothing", 0, 0},
        {0, pkg, u"Alpha", 0, inner_second},        // newest of the bucket first
        {0, any, u"Alpha", 0, inner_first},         // hash (top level) misses; scan: first in the table
        {0, 0, u"Alpha", 0, 0},                     // outer 0 does not scan
        {0, any, u"Beta", 0, top_b},                // found by the hash walk
        {root_class, pkg, u"Alpha", 0, inner_second},  // subclass passes without exact
        {root_class, pkg, u"Alpha", 1, 0},          // and fails with it
        {root_class, any, u"Alpha", 1, 0},          // also in the scan
        {root_class, any, u"Alpha", 0, inner_first},  // the scan walks the class chain
        {sub, any, u"Alpha", 1, inner_first},
        {other, pkg, u"Alpha", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CallCdecl(kFind, {c.cls, c.outer, WText(c.name), c.exact}), c.expected)
            << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) << " outer " << c.outer;
    }
}

TEST_F(ObjectTableTest, FindResolvesThroughTheSlotsAndStopsOnFailure) {
    uint32_t pkg = MakeObject(root_class, 0, 4), inner = MakeObject(root_class, pkg, 3);
    Add(pkg);
    Add(inner);
    uint32_t gamma = WText(u"Gamma");
    // The resolver moves the outer and the text ("Engine.Gamma" -> pkg, "Gamma").
    Fake(kResolveName, Cdecl(4, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        EXPECT_EQ(ReadGuestU32(c->ebp - 4), 0u);  // inside the guard's try block
        EXPECT_EQ(ReadGuestU32(c->ebp - 8), 0x19b080u);
        EXPECT_EQ(ReadGuestU32(a[0]), 0u);  // any outer starts the resolution at 0
        EXPECT_EQ(a[2], 0u);
        EXPECT_EQ(a[3], 0u);
        WriteGuestU32(a[0], pkg);
        WriteGuestU32(a[1], gamma);
        return 1u;
    }));
    EXPECT_EQ(CallCdecl(kFind, {0, 0xFFFFFFFF, WText(u"Engine.Gamma"), 0}), inner);
    Fake(kResolveName, Cdecl(4, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    EXPECT_EQ(CallCdecl(kFind, {0, 0xFFFFFFFF, gamma, 0}), 0u);
}

TEST_F(ObjectTableTest, IndicesAreRecycledLastReleasedFirst) {
    uint32_t a = MakeObject(root_class, 0, 1), b = MakeObject(root_class, 0, 2), c = MakeObject(root_class, 0, 3);
    EXPECT_EQ(Add(a), 0u);
    EXPECT_EQ(Array(kTable)[1], 1u);
    EXPECT_EQ(Array(kTable)[2], 33u);  // the first append grows max to 1 + 0 + 32
    EXPECT_EQ(realloc_returns, (std::vector<uint32_t>{0x3a77a}));
    EXPECT_EQ(Add(b), 1u);
    EXPECT_EQ(Add(c), 2u);
    // Release 0 then 2 (as object_base_destruct does): 2 comes back first, then 0.
    uint32_t data = ReadGuestU32(kTable);
    WriteGuestU32(data, 0);
    WriteGuestU32(data + 8, 0);
    uint32_t free_data = AllocData(64);
    WriteWords(free_data, {0, 2});
    WriteWords(kFreeList, {free_data, 2, 16});
    uint32_t d = MakeObject(root_class, 0, 4), e = MakeObject(root_class, 0, 5);
    EXPECT_EQ(Add(d), 2u);
    EXPECT_EQ(Add(e), 0u);
    EXPECT_EQ(Array(kTable)[1], 3u);  // the count never shrinks nor grows here
    EXPECT_EQ(Array(kFreeList)[1], 0u);
    EXPECT_TRUE(asserts.empty());
    // A given index is used unchanged; the object enters its bucket's head.
    uint32_t f = MakeObject(root_class, 0, 1);
    EXPECT_EQ(Add(f, 1), 1u);
    EXPECT_EQ(ReadGuestU32(kHash + 4 * 1), f);
    EXPECT_EQ(ReadGuestU32(f + 8), a);
}

// A full table grows by count + count*3/8 + 32; one with room keeps its max.
TEST_F(ObjectTableTest, AppendGrowsTheTableOnlyPastMax) {
    uint32_t data = AllocData(4 * 8);
    WriteWords(kTable, {data, 2, 3});
    EXPECT_EQ(Add(MakeObject(root_class, 0, 1)), 2u);
    EXPECT_EQ(Array(kTable), (std::vector<uint32_t>{data, 3, 3}));
    EXPECT_TRUE(realloc_returns.empty());
    uint32_t o = MakeObject(root_class, 0, 2);
    EXPECT_EQ(Add(o), 3u);
    EXPECT_EQ(Array(kTable)[1], 4u);
    EXPECT_EQ(Array(kTable)[2], 37u);  // 4 + 12 / 8 + 32
    EXPECT_EQ(realloc_returns.size(), 1u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(kTable) + 12), o);
}

TEST_F(ObjectTableTest, RecycledSlotStillInUseAssertsAtTheReuseEntry) {
    uint32_t a = MakeObject(root_class, 0, 1), b = MakeObject(root_class, 0, 2);
    Add(a);
    // Entered at the reused-slot test with edi = the index just popped, esi = the object.
    PrepareCall({0xFFFFFFFF});
    ctx.ecx = b;
    guest::GuardFrameEnter(&ctx, 0x19ae10, 16);
    ctx.esi = b;
    ctx.edi = 0;
    LookupGuestFunction(kTableAdd3a730)(&ctx);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x234334, 0x2331b0, 3775}));
    EXPECT_EQ(asserts[0].return_address, 0x3a74au);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(kTable)), b);
    EXPECT_EQ(ctx.esi, GuestFixture::kSentinelEsi);
}

TEST_F(ObjectTableTest, UnhashRemovesEveryLinkAndAssertsOnce) {
    uint32_t a = MakeObject(root_class, 0, 1), b = MakeObject(root_class, 0, 1 ^ 4096);
    Add(a);
    Add(b);  // same bucket: b -> a
    CallThiscall(kHashRemove, a, {0});
    EXPECT_EQ(ReadGuestU32(kHash + 4), b);
    EXPECT_EQ(ReadGuestU32(b + 8), 0u);
    EXPECT_TRUE(asserts.empty());
    // Not in its chain: line 3753, then 3754.
    CallThiscall(kHashRemove, a, {0});
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x233408, 0x2331b0, 3753}));
    EXPECT_EQ(asserts[1].args[2], 3754u);
    EXPECT_EQ(asserts[0].return_address, 0x3669bu);
    EXPECT_EQ(asserts[1].return_address, 0x366b6u);
    // Linked twice (b -> a -> b): both links go and the walk ends; line 3754 alone.
    asserts.clear();
    WriteGuestU32(kHash + 4, a);
    WriteGuestU32(a + 8, b);
    WriteGuestU32(b + 8, a);
    CallThiscall(kHashRemove, a, {0});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2333fc, 0x2331b0, 3754}));
    // The key is the caller's: the same name under outer index 7 lives in bucket 1 ^ 7.
    asserts.clear();
    uint32_t c = MakeObject(root_class, 0, 1);
    WriteGuestU32(kHash + 4 * (1 ^ 7), c);
    CallThiscall(kHashRemove, c, {7});
    EXPECT_EQ(ReadGuestU32(kHash + 4 * (1 ^ 7)), 0u);
    EXPECT_TRUE(asserts.empty());
}

TEST_F(ObjectTableTest, PopTakesTheLastValue) {
    uint32_t data = AllocData(16);
    WriteWords(data, {11, 22, 33});
    uint32_t array = MakeArray(data, 3, 4);
    EXPECT_EQ(CallThiscall(kPop4, array), 33u);
    EXPECT_EQ(Array(array)[1], 2u);
    EXPECT_TRUE(asserts.empty());
    // Empty: the assertion returns, and the word before the data is taken and its index
    // (-1) removed.
    uint32_t removed = 0;
    Fake(kRemove4, Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
        removed = a[0];
        EXPECT_EQ(a[1], 1u);
        return 0u;
    }));
    WriteWords(array, {data + 4, 0, 4});
    EXPECT_EQ(CallThiscall(kPop4, array), 11u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22fb30, 0x2298e0, 388}));
    EXPECT_EQ(asserts[0].return_address, 0x38386u);
    EXPECT_EQ(removed, 0xFFFFFFFFu);
}

TEST_F(ObjectTableTest, CheckedFindNamesTheOuterInItsReport) {
    uint32_t pkg = MakeObject(root_class, 0, 4);
    Add(pkg);
    uint32_t name = WText(u"Nothing");
    struct Case {
        uint32_t outer, outer_text;
    } cases[] = {{0xFFFFFFFF, 0x23464c}, {0, 0x22f750}, {pkg, ReadGuestU32(ReadGuestU32(kNameArray) + 16) + 12}};
    for (const Case& c : cases) {
        logs.clear();
        EXPECT_EQ(CallCdecl(kFindChecked, {root_class, c.outer, name, 0}), 0u);
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x1f10002, 0x1f30000, ReadGuestU32(ReadGuestU32(kNameArray) + 16) + 12,
                                                       c.outer_text, name}));
    }
    EXPECT_EQ(localizes.back().args, (std::vector<uint32_t>{0x23463c, 0x29644c, 0}));
    EXPECT_EQ(localizes.back().return_address, 0x3b9c3u);
    EXPECT_EQ(logs[0].return_address, 0x3b9e8u);
    EXPECT_EQ(CallCdecl(kFindChecked, {root_class, 0, WText(u"Engine"), 0}), pkg);
}

TEST_F(ObjectTableTest, CheckedFindPassesItsExactFlagOn) {
    uint32_t sub = MakeClass(root_class, 5), pkg = MakeObject(root_class, 0, 4);
    Add(pkg);
    uint32_t alpha = MakeObject(sub, pkg, 1);
    Add(alpha);
    // Of a subclass: found without exact, missed (and reported) with it.
    for (uint32_t exact : {0u, 0x5e5e0001u}) {
        logs.clear();
        EXPECT_EQ(CallCdecl(kFindChecked, {root_class, pkg, WText(u"Alpha"), exact}), exact ? 0u : alpha) << exact;
        EXPECT_EQ(logs.size(), exact ? 1u : 0u) << exact;
    }
}

// Each guarded routine registers its own handler; its funclets throw the caught text on,
// or append the routine's name and pass the exception on.
TEST_F(ObjectTableTest, GuardFramesAndFunclets) {
    std::vector<uint32_t> handlers;
    auto innermost = [&](GuestContext* c) { handlers.push_back(OpenFrames(c).at(0)); };
    Fake(kRealloc, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
        innermost(c);
        WriteGuestU32(c->ecx, AllocData(4 * ReadGuestU32(c->ecx + 8)));
        return 0u;
    }));
    Fake(kLocalize, Cdecl(3, [&](GuestContext* c, const std::vector<uint32_t>&) {
        innermost(c);
        return 0x1f30000u;
    }));
    Fake(0x31720, Cdecl(3, [&](GuestContext* c, const std::vector<uint32_t>&) {  // guest_assert_fail
        innermost(c);
        return 0u;
    }));
    uint32_t a = MakeObject(root_class, 0, 1);
    Add(a);
    CallThiscall(kHashRemove, MakeObject(root_class, 0, 2), {0});  // not hashed: both assertions
    CallCdecl(kFindChecked, {root_class, 0, WText(u"Nothing"), 0});
    EXPECT_EQ(handlers, (std::vector<uint32_t>{0x19ae10, 0x19ab90, 0x19ab90, 0x19b090}));

    struct Row {
        uint32_t rethrow, unwind, name_text;
    } rows[] = {{0x366d1, 0x366e5, 0x2333d0}, {0x3a7ab, 0x3a7bf, 0x23430c}, {0x3b916, 0x3b92a, 0x2345c4},
                {0x3ba07, 0x3ba1b, 0x2345f8}};
    const uint32_t frame = kStackTop - 0x400;
    for (const Row& r : rows) {
        history.clear();
        EnterUntilThrow(r.unwind, frame, frame - 0x40);
        ExpectLines(history, {{0x229994, r.name_text}});
        WriteGuestU32(frame - 0x18, 0x7e7e0000 + (r.rethrow & 0xFFFF));
        GuestThrowReachedHost t = EnterUntilThrow(r.rethrow, frame, frame - 0x40);
        EXPECT_EQ(ReadGuestU32(t.object), 0x7e7e0000 + (r.rethrow & 0xFFFF)) << std::hex << r.rethrow;
    }
}

TEST_F(ObjectTableTest, FindNameFuncletRethrowsFromItsPushOfZero) {
    PrepareCall({});
    ctx.esp -= 8;
    GuestThrowReachedHost t = EnterUntilThrow(kFind3b93e, ctx.esp + 0x40, ctx.esp);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.return_address, 0x3b945u);
}

// ---- class family ----

TEST_F(ObjectTableTest, RootLinkOnAnEmptyGlobalRegistersOnceAndLinksTwice) {
    uint32_t record = 0;
    std::vector<uint32_t> construct_args;
    Fake(kRecordConstruct, Stdcall(13, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        construct_args = a;
        record = c->ecx;
        WriteWords(record, {0x1f60000, 0xFFFFFFFF});
        return c->ecx;
    }));
    uint32_t vt = AllocData(4 * 32);
    uint32_t register_op = FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        registered.push_back({0, {c->ecx}});
        return 0u;
    }));
    WriteGuestU32(vt + 4 * 20, register_op);
    WriteGuestU32(kRootGlobal, 0);
    CallCdecl(kLinkRoot);
    ASSERT_NE(record, 0u);
    EXPECT_EQ(ReadGuestU32(kRootGlobal), record);
    EXPECT_EQ(construct_args, (std::vector<uint32_t>{0, 40, 1, 0, 0, 0, 0, 0x234026, 0x229908, 0x229914, 0x4084004,
                                                     0x119a0, 0x4b140}));
    EXPECT_EQ(ReadGuestU32(record + 40), 0u);
    EXPECT_EQ(ReadGuestU32(record + 1184), record);
    EXPECT_EQ(ReadGuestU32(record + 36), meta);
    EXPECT_TRUE(registered.empty());
    // With objects initialised, a link ends in the register operation, twice on a first call.
    WriteGuestU32(kRootGlobal, 0);
    WriteGuestU32(kInitialised, 1);
    Fake(kRecordConstruct, Stdcall(13, [&](GuestContext* c, const std::vector<uint32_t>&) {
        record = c->ecx;
        WriteWords(record, {vt});
        return c->ecx;
    }));
    CallCdecl(kLinkRoot);
    EXPECT_EQ(registered.size(), 2u);
    EXPECT_EQ(registered[0].args[0], record);
}

TEST_F(ObjectTableTest, CastsWalkTheClassChain) {
    uint32_t prop = MakeClass(root_class, 1), sub = MakeClass(prop, 2);
    WriteWords(0x385178, {prop});
    uint32_t exact = MakeObject(prop, 0, 1), derived = MakeObject(sub, 0, 1), unrelated = MakeObject(root_class, 0, 1),
             classless = MakeObject(0, 0, 1);
    EXPECT_EQ(CallCdecl(kCast100A, {0}), 0u);
    EXPECT_EQ(CallCdecl(kCast100A, {exact}), exact);
    EXPECT_EQ(CallCdecl(kCast100A, {derived}), derived);
    EXPECT_EQ(CallCdecl(kCast100A, {unrelated}), 0u);
    EXPECT_EQ(CallCdecl(kCast100A, {classless}), 0u);
}

TEST_F(ObjectTableTest, PendingObjectsAreRegisteredInListOrderAndTheArrayReleased) {
    uint32_t a = MakeObject(root_class, 0, 1), b = MakeObject(root_class, 0, 2), c = MakeObject(root_class, 0, 3);
    WriteGuestU32(c + 20, b);  // head c -> b -> a
    WriteGuestU32(b + 20, a);
    WriteGuestU32(a + 20, 0);
    WriteGuestU32(kPendingHead, c);
    WriteWords(kPendingArray, {0, 0, 0});
    WriteGuestU32(kDepth, 0);
    std::vector<uint32_t> order, depths;
    Fake(kConditionalRegister, Stdcall(0, [&](GuestContext* cx, const std::vector<uint32_t>&) {
        order.push_back(cx->ecx);
        depths.push_back(ReadGuestU32(kDepth));
        if (cx->ecx == c) {  // a nested run only raises and lowers the depth
            cx->esp -= 4;
            WriteGuestU32(cx->esp, 0x39fc8);
            LookupGuestFunction(kRegisterPending)(cx);
        }
        return 0u;
    }));
    CallCdecl(kRegisterPending);
    EXPECT_EQ(order, (std::vector<uint32_t>{c, b, a}));
    EXPECT_EQ(depths, (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(ReadGuestU32(kDepth), 0u);
    EXPECT_EQ(ReadGuestU32(kPendingHead), 0u);
    EXPECT_EQ(Array(kPendingArray)[1], 0u);
    EXPECT_EQ(Array(kPendingArray)[2], 0u);
    EXPECT_TRUE(asserts.empty());
}

}  // namespace

namespace {

// Every class of the object system's table: its registration's constructor arguments and
// the parent and within class its link stores.
TEST_F(ObjectTableTest, ClassTableRowsReachTheRecords) {
    struct Row {
        uint32_t global, registration, link, size, flags, name, internal, static_ctor, line, parent, within;
    } rows[] = {
        {0x3850c0, 0x3c2f0, 0x3c3b0, 64, 0, 0x234862, 0x3b4e0, 0x4b140, 4397, 0x3850bc, 0x3850bc},
        {0x3850c4, 0x3d6f0, 0x36710, 64, 0, 0x23497a, 0x3d230, 0x4b140, 4413, 0x2f5a60, 0x2f5a64},
        {0x3850c8, 0x3f320, 0x3c4f0, 164, 0x8, 0x234e4a, 0x3dc40, 0x4b140, 4478, 0x3850bc, 0x3850bc},
        {0x3850cc, 0x3f3e0, 0x40110, 1260, 0x8, 0x234e5a, 0x3dc50, 0x4b140, 4479, 0x3850c8, 0x3850bc},
        {0x3850d0, 0x3f4a0, 0x40220, 240, 0x8, 0x234e72, 0x3dc60, 0x4b140, 4480, 0x3850c8, 0x3850bc},
        {0x3850d4, 0x3aa10, 0x3c600, 44, 0x9, 0x234406, 0x119a0, 0x4b140, 4481, 0x3850bc, 0x3850bc},
        {0x3850d8, 0x3c7c0, 0x3c880, 476, 0x29, 0x23489e, 0x3b330, 0x4b140, 4508, 0x3850bc, 0x3850bc},
        {0x3850dc, 0x3ca00, 0x3cac0, 52, 0, 0x2348da, 0x3b2b0, 0x4b140, 4572, 0x3850bc, 0x3850bc},
        {0x3850e0, 0x40410, 0x3cbd0, 104, 0, 0x235046, 0x3f6f0, 0x3d7b0, 4613, 0x2f525c, 0x3850bc},
        {0x3850e4, 0x3aca0, 0x3ce90, 44, 0x9, 0x234502, 0x119a0, 0x4b140, 4641, 0x3850bc, 0x3850bc},
    };
    // The parents outside the table are present already, each a distinct record.
    for (uint32_t g : {0x2f5a60u, 0x2f5a64u, 0x2f525cu}) WriteGuestU32(g, MakeClass(0, 1));
    std::vector<uint32_t> args;
    uint32_t fail = 0;
    Fake(kRecordConstruct, Stdcall(13, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        args = a;
        return fail ? 0u : c->ecx;
    }));
    for (const Row& r : rows) {
        WriteGuestU32(r.global, 0);
        uint32_t record = CallCdecl(r.registration, {0x229908});
        EXPECT_EQ(args, (std::vector<uint32_t>{0, r.size, r.flags, 0, 0, 0, 0, r.name, 0x229908, 0x229914, 0x4084004,
                                               r.internal, r.static_ctor}))
            << std::hex << r.registration;
        WriteGuestU32(r.global, record);
        CallCdecl(r.link);
        EXPECT_EQ(ReadGuestU32(record + 40), ReadGuestU32(r.parent)) << std::hex << r.link;
        EXPECT_EQ(ReadGuestU32(record + 1184), ReadGuestU32(r.within)) << std::hex << r.link;
        EXPECT_EQ(ReadGuestU32(record + 36), meta);
        // A failed construction reports the class's own line.
        fail = 1;
        asserts.clear();
        EXPECT_EQ(CallCdecl(r.registration, {0x229908}), 0u);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x2331b0, r.line})) << std::hex << r.registration;
        fail = 0;
    }
    // The lazy getter of object44_a registers and links once.
    WriteGuestU32(0x3850d4, 0);
    uint32_t first = CallCdecl(0x3d200);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(CallCdecl(0x3d200), first);
}

// A link whose super or within class is not registered yet registers it with the core
// package text, stores it in its global and links it, through that class's own routines.
TEST_F(ObjectTableTest, LinksRegisterMissingOuterClassesThroughTheirOwnRoutines) {
    struct Row {
        uint32_t global, link, missing_global, registration, missing_link, field;
    } rows[] = {
        {0x3850c4, 0x36710, 0x2f5a60, 0x18c90, 0x19630, 40},    // object64_c: super object52_base
        {0x3850c4, 0x36710, 0x2f5a64, 0x18d60, 0x19740, 1184},  // object64_c: within object112_base
        {0x3850e0, 0x3cbd0, 0x2f525c, 0x127f0, 0x128b0, 40},    // object104_a: super object104_base
        {0x3850cc, 0x40110, 0x3850c8, 0x3f320, 0x3c4f0, 40},    // object1260: super object164
        {0x3850d0, 0x40220, 0x3850c8, 0x3f320, 0x3c4f0, 40},    // object240_a: super object164
    };
    std::vector<std::string> calls;
    uint32_t made = 0;
    for (const Row& r : rows) {
        for (uint32_t g : {0x2f5a60u, 0x2f5a64u, 0x2f525cu, 0x3850c8u}) WriteGuestU32(g, MakeClass(0, 1));
        const uint32_t self = MakeClass(0, 2);
        made = MakeClass(0, 3);
        WriteGuestU32(r.global, self);
        WriteGuestU32(r.missing_global, 0);
        calls.clear();
        Fake(r.registration, Cdecl(1, [&calls, &made](GuestContext*, const std::vector<uint32_t>& a) {
            calls.push_back("register " + std::to_string(a[0]));
            return made;
        }));
        const uint32_t missing = r.missing_global;
        Fake(r.missing_link, Cdecl(0, [&calls, &made, missing](GuestContext*, const std::vector<uint32_t>&) {
            calls.push_back("link " + std::to_string(ReadGuestU32(missing) == made));
            return 0u;
        }));
        CallCdecl(r.link);
        EXPECT_EQ(calls, (std::vector<std::string>{"register " + std::to_string(0x229908), "link 1"}))
            << std::hex << r.link << " " << r.missing_global;
        EXPECT_EQ(ReadGuestU32(r.missing_global), made);
        EXPECT_EQ(ReadGuestU32(self + r.field), made) << std::hex << r.link << " " << r.missing_global;
    }
}

// A run that leaves the list filled again (an object queued during the registrations)
// fails the assertion of its line; the run's funclets name it or throw the text on.
TEST_F(ObjectTableTest, PendingRunReportsAListFilledAgainAndItsFunclets) {
    uint32_t a = MakeObject(root_class, 0, 1), late = MakeObject(root_class, 0, 2);
    WriteGuestU32(a + 20, 0);
    WriteGuestU32(late + 20, 0);
    WriteGuestU32(kPendingHead, a);
    WriteWords(kPendingArray, {0, 0, 0});
    WriteGuestU32(kDepth, 0);
    Fake(kConditionalRegister, Stdcall(0, [&](GuestContext*, const std::vector<uint32_t>&) {
        WriteGuestU32(kPendingHead, late);
        return 0u;
    }));
    CallCdecl(kRegisterPending);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2340dc, 0x2331b0, 1631}));
    EXPECT_EQ(ReadGuestU32(kDepth), 0u);

    const uint32_t frame = kStackTop - 0x400;
    EnterUntilThrow(0x3a022, frame, frame - 0x40);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x2340a4u);
    WriteGuestU32(frame - 0x18, 0x7e7e7e01);
    GuestThrowReachedHost t = EnterUntilThrow(0x3a00e, frame, frame - 0x40);
    EXPECT_EQ(ReadGuestU32(t.object), 0x7e7e7e01u);
}

// The image gives no frame handler for the registrations' frames nor for the pending run's:
// each registers the host frame handler, and the run keeps a host guard with its name, so
// an exception passing from a registration it runs gains that name once.
TEST_F(ObjectTableTest, RegistrationFramesAndThePendingRunsGuard) {
    std::vector<uint32_t> open;
    Fake(kRecordConstruct, Stdcall(13, [&](GuestContext* c, const std::vector<uint32_t>&) {
        open = OpenFrames(c);
        return c->ecx;
    }));
    for (uint32_t registration : {0x39c20u, 0x3c2f0u, 0x3d6f0u, 0x3f320u, 0x3f3e0u, 0x3f4a0u, 0x3aa10u, 0x3c7c0u,
                                  0x3ca00u, 0x40410u, 0x3aca0u}) {
        open.clear();
        CallCdecl(registration, {0x229908});
        EXPECT_EQ(open, (std::vector<uint32_t>{kHostFrameHandler})) << std::hex << registration;
    }
    uint32_t a = MakeObject(root_class, 0, 1);
    WriteGuestU32(a + 20, 0);
    WriteGuestU32(kPendingHead, a);
    WriteWords(kPendingArray, {0, 0, 0});
    WriteGuestU32(kDepth, 0);
    Fake(kConditionalRegister, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
        open = OpenFrames(c);
        PassHostGuards(c);
        return 0u;
    }));
    history.clear();
    CallCdecl(kRegisterPending);
    EXPECT_EQ(open, (std::vector<uint32_t>{kHostGuardHandler, 0x2340a4, kHostFrameHandler}));
    ExpectLines(history, {{0x229994, 0x2340a4}});
}

// The cast to object1160_base registers and links its class on first use.
TEST_F(ObjectTableTest, CastTo1160RegistersItsClassOnFirstUse) {
    uint32_t base1160 = MakeClass(root_class, 1), derived = MakeClass(base1160, 2);
    std::vector<uint32_t> calls;
    Fake(0x18e20, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {  // its registration
        calls.push_back(a[0]);
        return base1160;
    }));
    Fake(0x15010, Cdecl(0, [&](GuestContext*, const std::vector<uint32_t>&) {  // its link
        calls.push_back(ReadGuestU32(0x2f5a68));
        return 0u;
    }));
    WriteGuestU32(0x2f5a68, 0);
    uint32_t object = MakeObject(derived, 0, 1), other = MakeObject(root_class, 0, 1);
    EXPECT_EQ(CallCdecl(0x36930, {object}), object);
    EXPECT_EQ(calls, (std::vector<uint32_t>{0x229908, base1160}));
    EXPECT_EQ(CallCdecl(0x36930, {other}), 0u);
    EXPECT_EQ(calls.size(), 2u);
}

}  // namespace
