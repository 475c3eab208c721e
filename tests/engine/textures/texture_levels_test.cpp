// The texture's levels: construction, copy, clear, the level array's append, empty and
// assignment, and the serialisers of one level and of a level array over a recording
// archive.
#include "engine/height_grid/recording_archive.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kRealloc = 0x30330, kEntryDestroy = 0x64170, kLazyBytes = 0x7ffd0, kByteCopy = 0xf6ee0;
constexpr uint32_t kVtable = 0x23f0fc, kBaseVtable = 0x23e8f0, kSwitch = 0x2c5158;
constexpr uint32_t kConstruct = 0x10a7f0, kConstructSized = 0x10a850, kDefault = 0x10a7c0, kClear = 0x10a5c0,
                   kAppend = 0x10a530, kEmpty = 0x10ab10, kCopy = 0x10ab60, kLevelSerialize = 0x10a8b0,
                   kArraySerialize = 0x10ac60, kAssign = 0x10b5e0;

struct LevelsTest : ArchiveFixture {
    void SetUp() override {
        ArchiveFixture::SetUp();
        // The reallocation keeps min(count, max) elements in a fresh block (none for max 0).
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t array = c->ecx, size = a[0], old = ReadGuestU32(array);
                 const uint32_t count = ReadGuestU32(array + 4), max = ReadGuestU32(array + 8);
                 reallocs.push_back({array, size, max});
                 realloc_returns.push_back(ReadGuestU32(c->esp));
                 const uint32_t data = ReallocData(old, max * size, count * size);
                 WriteWords(array, {data});
                 return 0u;
             }));
        Fake(kEntryDestroy, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 destroyed.push_back(c->ecx);
                 return 0u;
             }));
        // The deferred bytes: the byte array's count and its bytes through slot 1, and the
        // switch's value at the time.
        Fake(kLazyBytes, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 lazy.push_back({a[1], ReadGuestU32(kSwitch)});
                 if (lazy_sets_switch != 0) WriteWords(kSwitch, {lazy_sets_switch});
                 const uint32_t array = a[1] + 20;
                 guest::CallThiscall(c, 0x7ffd5, guest::VirtualTarget(a[0], 1), a[0], array + 4, 4u);
                 if (loading) {
                     const uint32_t n = ReadGuestU32(array + 4);
                     WriteWords(array + 8, {n});
                     WriteWords(array, {n ? AllocData(n) : 0});
                 }
                 const uint32_t n = ReadGuestU32(array + 4);
                 guest::CallThiscall(c, 0x7ffd9, guest::VirtualTarget(a[0], 1), a[0], ReadGuestU32(array), n);
                 return 0u;
             }));
        Fake(kByteCopy, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t n = ReadGuestU32(a[0] + 4), data = n ? AllocData(n) : 0;
                 if (n) std::memcpy(GuestPtr(data), GuestPtr(ReadGuestU32(a[0])), n);
                 WriteWords(c->ecx, {data, n, n});
                 return c->ecx;
             }));
        WriteWords(kSwitch, {0x5EC7C4});
    }
    uint32_t Garbage(uint32_t bytes) {
        const uint32_t p = AllocData(bytes);
        for (uint32_t i = 0; i < bytes; i += 4) WriteWords(p + i, {0xC0DE0000 + i});
        return p;
    }
    // A level of w·h bytes 1, 2, 3 ... with its deferred state words set.
    uint32_t Level(uint32_t at, uint8_t u, uint8_t v, uint8_t seed) {
        CallThiscall(kConstruct, at, {u, v});
        const uint32_t data = ReadGuestU32(at + 36), n = ReadGuestU32(at + 40);
        for (uint32_t i = 0; i < n; ++i) WriteGuestU8(data + i, static_cast<uint8_t>(seed + i));
        WriteWords(at + 20, {0, 0xD0000024u + seed, 0xD0000028u + seed, 0xD000002Cu + seed});
        return at;
    }
    struct Realloc {
        uint32_t array, size, max;
        bool operator==(const Realloc&) const = default;
    };
    std::vector<Realloc> reallocs;
    std::vector<uint32_t> realloc_returns;
    std::vector<uint32_t> destroyed;
    std::vector<std::pair<uint32_t, uint32_t>> lazy;  // level part, switch value
    uint32_t lazy_sets_switch = 0;                     // a value the level's read leaves in the switch
};

TEST_F(LevelsTest, ConstructorsSizeTheLevel) {
    struct Row {
        bool sized;
        uint32_t u, v, n;
        uint32_t width, height, bytes;
    };
    // Shift counts taken modulo 32; the byte argument's upper bytes ignored.
    const Row rows[] = {{false, 0, 0, 0, 1, 1, 1},          {false, 3, 0x121, 0, 8, 2, 16},
                        {true, 8, 6, 65536, 256, 64, 65536}, {true, 0xFF05, 2, 7, 32, 4, 7},
                        {false, 31, 1, 0, 0x80000000, 2, 0}};
    for (const Row& r : rows) {
        reallocs.clear();
        const uint32_t level = Garbage(48);
        const uint32_t got = r.sized ? CallThiscall(kConstructSized, level, {r.u, r.v, r.n})
                                     : CallThiscall(kConstruct, level, {r.u, r.v});
        EXPECT_EQ(got, level);
        EXPECT_EQ(ReadWords(level, 3), (std::vector<uint32_t>{0, r.width, r.height}));
        EXPECT_EQ(ReadGuestU8(level + 12), r.u & 0xFF);
        EXPECT_EQ(ReadGuestU8(level + 13), r.v & 0xFF);
        EXPECT_EQ(ReadGuestU16(level + 14), 0xC0DEu);  // not written
        EXPECT_EQ(ReadWords(level + 16, 5), (std::vector<uint32_t>{kVtable, 0, 0, 0, 0}));
        EXPECT_EQ(ReadWords(level + 40, 2), (std::vector<uint32_t>{r.bytes, r.bytes}));
        EXPECT_EQ(reallocs, (std::vector<Realloc>{{level + 36, 1, r.bytes}}));
    }
    // The default construction: no storage, the deferred state cleared, +0..+12 kept.
    reallocs.clear();
    const uint32_t level = Garbage(48);
    EXPECT_EQ(CallThiscall(kDefault, level), level);
    EXPECT_EQ(ReadWords(level, 4), (std::vector<uint32_t>{0xC0DE0000, 0xC0DE0004, 0xC0DE0008, 0xC0DE000C}));
    EXPECT_EQ(ReadWords(level + 16, 8), (std::vector<uint32_t>{kVtable, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(reallocs, (std::vector<Realloc>{{level + 36, 1, 0}}));
    // 0x10a89f: the vtable store, the level in esi and its caller's esi saved on the stack.
    const uint32_t other = Garbage(48);
    PrepareCall({1, 2, 3});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0x5A5E0E51);
    ctx.esi = other;
    ctx.eax = ctx.ecx = 0x0ECC0ECC;
    const uint32_t top = ctx.esp + 4 + 4 + 12;
    LookupGuestFunction(0x10a89f)(&ctx);
    EXPECT_EQ(ctx.eax, other);
    EXPECT_EQ(ctx.esi, 0x5A5E0E51u);
    EXPECT_EQ(ctx.esp, top);
    EXPECT_EQ(ReadGuestU32(other + 16), kVtable);
    EXPECT_EQ(ReadGuestU32(other + 20), 0xC0DE0014u);
}

// Each routine's reallocation returns inside that routine (a stack dump names it).
TEST_F(LevelsTest, ReallocationsReturnInsideTheirRoutine) {
    const uint32_t array = MakeArray(0, 0, 0), source = MakeArray(0, 0, 0);
    Level(CallCdecl(kAppend, {0, source}), 0, 0, 1);
    struct Row {
        const char* routine;
        uint32_t begin, end;  // the routine's range
        std::function<void()> run;
    };
    const Row rows[] = {
        {"append", kAppend, 0x10a570, [&] { CallCdecl(kAppend, {48, array}); }},
        {"default", kDefault, kConstruct, [&] { CallThiscall(kDefault, AllocData(48)); }},
        {"construct", kConstruct, kConstructSized, [&] { CallThiscall(kConstruct, AllocData(48), {1, 1}); }},
        {"sized", kConstructSized, 0x10a89f, [&] { CallThiscall(kConstructSized, AllocData(48), {1, 1, 9}); }},
        {"empty", kEmpty, kCopy, [&] { CallThiscall(kEmpty, array, {0}); }},
        {"assign", kAssign, 0x10b670, [&] { CallThiscall(kAssign, MakeArray(0, 0, 0), {source}); }},
    };
    for (const Row& r : rows) {
        realloc_returns.clear();
        r.run();
        ASSERT_FALSE(realloc_returns.empty()) << r.routine;
        for (uint32_t ret : realloc_returns) {
            if (r.begin != kAssign || ret > kAssign) {  // the assignment's copies reach the empty
                EXPECT_GT(ret, r.begin) << r.routine;
                EXPECT_LT(ret, r.end) << r.routine;
            }
        }
    }
}

TEST_F(LevelsTest, CopyAndClear) {
    const uint32_t source = Level(AllocData(48), 2, 1, 0x31);
    WriteGuestU16(source + 14, 0xBEEF);
    const uint32_t copy = Garbage(48);
    EXPECT_EQ(CallThiscall(kCopy, copy, {source}), copy);
    EXPECT_EQ(ReadWords(copy, 4), ReadWords(source, 4));  // +14 travels with +12
    EXPECT_EQ(ReadWords(copy + 16, 5), (std::vector<uint32_t>{kVtable, 0, 0xD0000055, 0xD0000059, 0xD000005D}));
    const uint32_t data = ReadGuestU32(copy + 36);
    EXPECT_NE(data, ReadGuestU32(source + 36));
    EXPECT_EQ(ReadWords(copy + 40, 2), (std::vector<uint32_t>{8, 8}));
    EXPECT_EQ(std::memcmp(GuestPtr(data), GuestPtr(ReadGuestU32(source + 36)), 8), 0);
    // The clear zeroes count bytes and no more: the data moved to a block with a byte after it.
    const uint32_t moved = AllocData(8 + 1);
    std::memcpy(GuestPtr(moved), GuestPtr(data), 8);
    WriteGuestU8(moved + 8, 0x77);
    WriteWords(copy + 36, {moved});
    CallThiscall(kClear, copy);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(ReadGuestU8(moved + i), 0u);
    EXPECT_EQ(ReadGuestU8(moved + 8), 0x77u);
}

TEST_F(LevelsTest, ArrayAppendEmptyAndAssign) {
    const uint32_t array = MakeArray(0, 0, 0);
    for (uint32_t i = 0; i < 3; ++i) Level(CallCdecl(kAppend, {0xBADBAD, array}), 1, 1, 0x10 * i);
    EXPECT_EQ(Array(array)[1], 3u);
    EXPECT_EQ(Array(array)[2], 33u);  // 1 + 3/8 + 32, once
    EXPECT_EQ(reallocs.front(), (Realloc{array, 48, 33}));
    // Growth only once the new count passes max: 33 of 33 fits, 34 grows to 34 + 12 + 32.
    const uint32_t full = MakeArray(AllocData(48 * 33), 32, 33);
    reallocs.clear();
    CallCdecl(kAppend, {0, full});
    EXPECT_TRUE(reallocs.empty());
    const uint32_t grown = CallCdecl(kAppend, {0, full});
    EXPECT_EQ(grown, ReadGuestU32(full) + 48 * 33);  // in the new storage
    EXPECT_EQ(reallocs, (std::vector<Realloc>{{full, 48, 78}}));
    // Assigning to itself: nothing happens.
    reallocs.clear();
    EXPECT_EQ(CallThiscall(kAssign, array, {array}), array);
    EXPECT_TRUE(reallocs.empty());
    EXPECT_TRUE(destroyed.empty());
    // Assigning it elsewhere: the old levels destroyed, copies of the source's.
    const uint32_t dest = MakeArray(0, 0, 0);
    Level(CallCdecl(kAppend, {0, dest}), 0, 0, 0x99);
    destroyed.clear();
    const uint32_t old_level = ReadGuestU32(dest);
    EXPECT_EQ(CallThiscall(kAssign, dest, {array}), dest);
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{old_level}));
    EXPECT_EQ(Array(dest)[1], 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t s = ReadGuestU32(array) + 48 * i, d = ReadGuestU32(dest) + 48 * i;
        EXPECT_EQ(ReadWords(d, 4), ReadWords(s, 4));
        EXPECT_EQ(ReadWords(d + 20, 3), ReadWords(s + 20, 3));
        EXPECT_EQ(ReadGuestU8(ReadGuestU32(d + 36) + 3), static_cast<uint8_t>(0x10 * i + 3));
    }
    // Emptying to a slack of 0 destroys every level's deferred part and frees the storage.
    destroyed.clear();
    reallocs.clear();
    const uint32_t data = ReadGuestU32(array);
    CallThiscall(kEmpty, array, {0});
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{data, data + 48, data + 96}));
    EXPECT_EQ(Array(array), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(reallocs, (std::vector<Realloc>{{array, 48, 0}}));
}

TEST_F(LevelsTest, ArraySerialiseWritesTheLayoutAndReadsItBack) {
    const uint32_t array = MakeArray(0, 0, 0);
    Level(CallCdecl(kAppend, {0, array}), 1, 2, 0x40);
    Level(CallCdecl(kAppend, {0, array}), 0, 0, 0x80);
    const uint32_t count = Array(array)[1], max = Array(array)[2];
    uint32_t archive = Archive(false);
    PrepareCall({0x7E47E47E, archive});
    ctx.edi = array;
    LookupGuestFunction(kArraySerialize)(&ctx);
    EXPECT_EQ(ctx.edi, array);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esp, kStackTop - 8);  // caller-cleans
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops[0], (ArchiveOp{5, count * 48, max * 48}));
    // The stream: the compact count, then per level its bytes (count, bytes), width,
    // height and the two log2 bytes.
    std::vector<uint8_t> want;
    Put32(want, 2);
    for (auto [u, v, seed] : {std::tuple{1, 2, 0x40}, {0, 0, 0x80}}) {
        const uint32_t n = (1u << u) * (1u << v);
        Put32(want, n);
        for (uint32_t i = 0; i < n; ++i) want.push_back(static_cast<uint8_t>(seed + i));
        Put32(want, 1u << u);
        Put32(want, 1u << v);
        want.push_back(static_cast<uint8_t>(u));
        want.push_back(static_cast<uint8_t>(v));
    }
    EXPECT_EQ(stream, want);
    // Read back into an array holding one old level: the switch is on for each level
    // and holds its old value afterwards.
    const uint32_t back = MakeArray(0, 0, 0);
    Level(CallCdecl(kAppend, {0, back}), 3, 3, 0);
    destroyed.clear();
    lazy.clear();
    archive = Archive(true);
    PrepareCall({0x7E47E47E, archive});
    ctx.edi = back;
    LookupGuestFunction(kArraySerialize)(&ctx);
    EXPECT_EQ(ReadGuestU32(kSwitch), 0x5EC7C4u);
    EXPECT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(Array(back)[1], 2u);
    ASSERT_EQ(lazy.size(), 2u);
    for (auto [part, value] : lazy) EXPECT_EQ(value, 1u);
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t s = ReadGuestU32(array) + 48 * i, d = ReadGuestU32(back) + 48 * i;
        EXPECT_EQ(ReadWords(d + 4, 2), ReadWords(s + 4, 2));
        EXPECT_EQ(ReadGuestU16(d + 12), ReadGuestU16(s + 12));
        EXPECT_EQ(ReadGuestU32(d + 16), kVtable);
        EXPECT_EQ(std::memcmp(GuestPtr(ReadGuestU32(d + 36)), GuestPtr(ReadGuestU32(s + 36)), ReadGuestU32(s + 40)), 0);
    }
    // The switch is set before each level and restored after it: a level's read that
    // changes it neither reaches the next level nor stays.
    lazy.clear();
    lazy_sets_switch = 0x5E7B17;
    PrepareCall({0x7E47E47E, Archive(true)});
    ctx.edi = back;
    LookupGuestFunction(kArraySerialize)(&ctx);
    ASSERT_EQ(lazy.size(), 2u);
    for (auto [part, value] : lazy) EXPECT_EQ(value, 1u);
    EXPECT_EQ(ReadGuestU32(kSwitch), 0x5EC7C4u);
    lazy_sets_switch = 0;
    // An empty array writes the report and the index 0 only.
    const uint32_t empty = MakeArray(0, 0, 0);
    archive = Archive(false);
    PrepareCall({0, archive});
    ctx.edi = empty;
    LookupGuestFunction(kArraySerialize)(&ctx);
    EXPECT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[1].slot, kCompact);
    EXPECT_EQ(stream, (std::vector<uint8_t>{0, 0, 0, 0}));
}

// One level: its deferred bytes (the part at +16), then width, height and the two log2
// bytes through slot 1; eax = the archive.
TEST_F(LevelsTest, OneLevelSerialisesInOrderAndReturnsTheArchive) {
    const uint32_t level = Level(AllocData(48), 1, 0, 0x61);
    const uint32_t archive = Archive(false);
    ctx.eax = 0x0EAA0EAA;
    EXPECT_EQ(CallCdecl(kLevelSerialize, {archive, level}), archive);
    EXPECT_EQ(lazy, (std::vector<std::pair<uint32_t, uint32_t>>{{level + 16, 0x5EC7C4}}));
    ASSERT_EQ(ops.size(), 6u);
    const ArchiveOp tail[] = {{1, level + 4, 4}, {1, level + 8, 4}, {1, level + 12, 1, 1}, {1, level + 13, 1, 0}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ops[2 + i], tail[i]) << i;
}

TEST_F(LevelsTest, StoredCountsOutOfRangeEndTheLoad) {
    for (uint32_t n : {0xFFFFFFFFu, 0x80000000u / 48 + 1}) {
        stream.clear();
        Put32(stream, n);
        const uint32_t archive = Archive(true), array = MakeArray(0, 0, 0);
        PrepareCall({0, archive});
        ctx.edi = array;
        EXPECT_DEATH(LookupGuestFunction(kArraySerialize)(&ctx), "0010AC60");
    }
    // The largest count whose array stays below 2^31 bytes goes on to size the array.
    Fake(kRealloc, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) {
             const std::string what = "sized for " + std::to_string(ReadGuestU32(c->ecx + 8)) + " levels";
             FailGuestState(c, 0x30330, what.c_str());
             return 0u;
         }));
    stream.clear();
    Put32(stream, 0x80000000u / 48);
    const uint32_t archive = Archive(true), array = MakeArray(0, 0, 0);
    PrepareCall({0, archive});
    ctx.edi = array;
    EXPECT_DEATH(LookupGuestFunction(kArraySerialize)(&ctx), "00030330 cannot go on: sized for 44739242 levels");
}

TEST_F(LevelsTest, GuardedSerialisersNameThemselves) {
    const uint32_t array = MakeArray(0, 0, 0), level = Level(CallCdecl(kAppend, {0, array}), 0, 0, 1);
    Fake(kLazyBytes, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, kLazyBytes);
             return 0u;
         }));
    ExpectGuardedRoutinesNameThemselves({
        {"level", 0x253da0, kLazyBytes, [&] { CallCdecl(kLevelSerialize, {Archive(false), level}); }},
    });
    // The array's guard adds its own name after the level's.
    history.clear();
    guard_pass_at = kLazyBytes;
    guard_pass_text = false;
    PrepareCall({0, Archive(false)});
    ctx.edi = array;
    LookupGuestFunction(kArraySerialize)(&ctx);
    ExpectLines(history, {{0x229994, 0x253da0}, {0x229994, 0x253e38}});
}

}  // namespace TW_TEST_FILE_ID
