// The property base class over a fake field part, a fixture archive and a property
// whose vtable records slots 28, 31, 33 and 36.
#include <gtest/gtest.h>

#include <cstring>

#include "support/engine_fakes.h"

namespace {

// Runs guest routines by address on 92-byte property blocks from MakeProperty and checks what they
// write and which virtual slots they call. SetUp builds one vtable whose four faked slots append
// each call to a list, object first and then the stack arguments, so tests compare whole calls at
// once. Archive traffic is read from the fixture's archive_bytes and archive_refs, which gather up
// until a test clears them. identical_result is shared between test and fake and decides whether
// an item counts as equal to its default. The last test enters the catch routines directly with a
// hand-made frame.
constexpr uint32_t kFieldConstruct = 0x14d20, kFieldSerialize = 0x14dc0, kNameFindOrAdd = 0x33280;

struct PropertyBaseTest : EngineFixture {
    std::vector<std::vector<uint32_t>> identical, exports, copies, items, fields;
    uint32_t identical_result = 0, vtable = 0;

    void SetUp() override {
        EngineFixture::SetUp();
        vtable = AllocData(4 * 41);
        // The fake keeps the list pointer by value and reads identical_result when it is called,
        // so a test can change the answer after SetUp. Slots without a meaningful result return
        // 0xDEAD0000, which would show up if a routine passed it on.
        auto slot = [&](uint32_t n, int args, std::vector<std::vector<uint32_t>>* calls, bool result) {
            WriteGuestU32(vtable + 4 * n, FakeAt(Stdcall(args, [this, calls, result](GuestContext* c, const std::vector<uint32_t>& a) {
                std::vector<uint32_t> call{c->ecx};
                call.insert(call.end(), a.begin(), a.end());
                calls->push_back(call);
                return result ? identical_result : 0xDEAD0000u;
            })));
        };
        // The second number is the count of stack arguments. The callee pops them, so a wrong
        // count would leave the guest stack pointer shifted.
        slot(28, 2, &identical, true);
        slot(31, 2, &items, false);
        slot(33, 4, &exports, false);
        slot(36, 2, &copies, false);
        Fake(kFieldSerialize, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            fields.push_back({c->ecx, a[0]});
            return 0u;
        }));
    }
    // Words not set here keep what AllocData put there, so a test must write 32, 36, 64, 68 or 84
    // itself before a routine reads them.
    uint32_t MakeProperty(uint32_t dim, uint32_t size, uint32_t offset, uint32_t flags = 0) {
        uint32_t p = AllocData(92);
        WriteGuestU32(p, vtable);
        WriteGuestU32(p + 52, dim);
        WriteGuestU32(p + 56, size);
        WriteGuestU32(p + 60, flags);
        WriteGuestU32(p + 72, offset);
        return p;
    }
};

TEST_F(PropertyBaseTest, SerialisingMovesTheReplicationWordsByTheFlags) {
    struct Row {
        uint32_t flags, version, replication_bytes, flags_after;
    };
    // Flag 0x800000 selects four replication bytes, 0x20 alone two, and neither none. Below
    // version 62 the bits 0x80040 are dropped: 0x880060 becomes 0x800020 at version 61 and stays
    // whole at 62.
    for (Row r : {Row{0x800020 | 0x80040, 62, 4, 0x800020 | 0x80040}, Row{0x800020 | 0x80040, 61, 4, 0x800020},
                  Row{0x20 | 0x40, 61, 2, 0x20}, Row{0x80040, 62, 0, 0x80040}, Row{0x80040, 61, 0, 0}}) {
        archive_bytes.clear();
        archive_refs.clear();
        uint32_t archive = MakeArchive(false, true);
        WriteGuestU32(archive + 4, r.version);
        // Four different bytes make the order visible, 04 03 02 01 in the archive. The element
        // size of 4 is not among the expected bytes, so it is not stored.
        uint32_t p = MakeProperty(0x01020304, 4, 0x3344, r.flags);
        WriteGuestU32(p + 64, 0x77);
        WriteGuestU32(p + 68, 0xCAFEBABE);
        WriteGuestU32(p + 84, 0x5555);
        CallThiscall(0x44650, p, {archive});
        std::vector<uint8_t> expected{4, 3, 2, 1};
        // Built from the flags before the call: the old bits still reach the archive and are
        // dropped only in the property itself.
        for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(r.flags >> (8 * i)));
        const uint8_t replication[] = {0xBE, 0xBA, 0xFE, 0xCA};
        // The two-byte row takes only BE BA, the low half of 0xCAFEBABE.
        expected.insert(expected.end(), replication, replication + r.replication_bytes);
        EXPECT_EQ(archive_bytes, expected) << std::hex << r.flags;
        EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{7, p + 64}}));
        EXPECT_EQ(fields.back(), (std::vector<uint32_t>{p, archive}));
        EXPECT_EQ(ReadGuestU32(p + 60), r.flags_after) << std::hex << r.flags << " " << r.version;
        EXPECT_EQ(ReadGuestU32(p + 72), 0x3344u);  // kept when saving
        EXPECT_EQ(ReadGuestU32(p + 84), 0x5555u);
    }
}

TEST_F(PropertyBaseTest, LoadingReadsTheLoadedFlagsAndClearsOffsetAndList) {
    uint32_t archive = MakeArchive(true, false);
    WriteGuestU32(archive + 4, 61);
    // The stream is exactly count, flags and replication word. At version 61 the loaded 0x880040
    // loses 0x80040 and ends as 0x800000.
    const uint32_t loaded[] = {3, 0x800000 | 0x40 | 0x80000, 0xABCD1234};
    archive_bytes.resize(12);
    std::memcpy(archive_bytes.data(), loaded, 12);
    // The old flag 0x20 would ask for two replication bytes, leaving 0x1234 as the low half;
    // reading all of 0xABCD1234 proves that the newly loaded flags decide.
    uint32_t p = MakeProperty(1, 4, 0x3344, 0x20);
    WriteGuestU32(p + 84, 0x5555);
    CallThiscall(0x44650, p, {archive});
    EXPECT_EQ(ReadWords(p + 52, 3), (std::vector<uint32_t>{3, 4, 0x800000}));
    EXPECT_EQ(ReadGuestU32(p + 68), 0xABCD1234u);  // four bytes by the loaded flag
    EXPECT_EQ(ReadGuestU32(p + 72), 0u);
    EXPECT_EQ(ReadGuestU32(p + 84), 0u);
}

TEST_F(PropertyBaseTest, ExportTextAsksIdenticalOnlyWhenDataAndDefaultDiffer) {
    // An element lies at data + offset + index * size, so with offset 8 and size 12 the indexes 0,
    // 1 and 2 give 8, 20 and 32.
    uint32_t p = MakeProperty(4, 12, 8);
    uint32_t text = AllocData(64), data = AllocData(64), defaults = AllocData(64);
    // Two nonzero units make the clearing visible even when nothing is exported. Only the first
    // unit has to become zero.
    WriteGuestU32(text, 0x410041);
    identical_result = 1;
    EXPECT_EQ(CallThiscall(0x44740, p, {2, text, data, defaults, 0x66}), 0u);
    EXPECT_EQ(identical, (std::vector<std::vector<uint32_t>>{{p, data + 32, defaults + 32}}));
    EXPECT_TRUE(exports.empty());
    EXPECT_EQ(ReadGuestU32(text) & 0xFFFF, 0u);
    // Data equal to default: exported without asking.
    EXPECT_EQ(CallThiscall(0x44740, p, {1, text, data, data, 0x66}), 1u);
    EXPECT_EQ(identical.size(), 1u);
    EXPECT_EQ(exports.back(), (std::vector<uint32_t>{p, text, data + 20, data + 20, 0x66}));
    // No default: slot 28 gets 0 as item B.
    identical_result = 0;
    // A missing default stays 0 and is not moved by the offset; otherwise slot 28 would receive 8
    // as an address.
    EXPECT_EQ(CallThiscall(0x44740, p, {0, text, data, 0, 3}), 1u);
    EXPECT_EQ(identical.back(), (std::vector<uint32_t>{p, data + 8, 0}));
    EXPECT_EQ(exports.back(), (std::vector<uint32_t>{p, text, data + 8, 0, 3}));
}

TEST_F(PropertyBaseTest, ExportTextEntryRunsFromTheTextClearing) {
    uint32_t p = MakeProperty(4, 12, 8);
    uint32_t text = AllocData(64), data = AllocData(64);
    WriteGuestU32(text, 0x410041);
    // The entry lies inside the routine, so the test must first lay out the stack as the routine's
    // opening would have: arguments, return address, saved esi, then the guard.
    PrepareCall({1, text, data, data, 5});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, kSentinelEsi);  // the saved esi
    // At this point the property is held in esi, and ecx is filled with junk to show that it is no
    // longer relied on.
    ctx.esi = p;
    ctx.ecx = 0x0BADBAD0;
    // The guard as the routine opened it.
    for (uint32_t w : {0u, 0u, 0u, 0u}) { ctx.esp -= 4; WriteGuestU32(ctx.esp, w); }
    ctx.esp -= 4;
    // The frame's link must hold the previous chain head before kpcr is pointed at the frame, or
    // closing the guard could not restore the chain.
    WriteGuestU32(ctx.esp, ReadGuestU32(kpcr));
    WriteGuestU32(kpcr, ctx.esp);
    // The routine has to release 48 bytes: 20 of guard (the link and four words), 4 of saved esi,
    // 4 of return address and 20 for five arguments.
    uint32_t top = ctx.esp + 4 + 20 + 4 + 20;
    LookupGuestFunction(0x44762)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ctx.esp, top);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(exports.back(), (std::vector<uint32_t>{p, text, data + 20, data + 20, 5}));
    EXPECT_EQ(ReadGuestU32(text) & 0xFFFF, 0u);
}

TEST_F(PropertyBaseTest, ExportabilityNeedsDataACategoryOrNoHidingFlagAndNotTheHiddenName) {
    struct Row {
        uint32_t dim, size, flags, category, name, expected;
    };
    // Count times size is taken in 32 bits, so 0x10000 * 0x10000 wraps to 0 and counts as no data.
    // With category 0, either flag 0x1000 or 0x2000 refuses; category 9 lifts 0x2000. Name 667 is
    // refused, while its neighbour 666 passes.
    for (Row r : {Row{1, 4, 0, 0, 5, 1}, Row{0, 4, 0, 0, 5, 0}, Row{0x10000, 0x10000, 0, 0, 5, 0},
                  Row{1, 4, 0x1000, 0, 5, 0}, Row{1, 4, 0x2000, 0, 5, 0}, Row{1, 4, 0x2000, 9, 5, 1},
                  Row{1, 4, 0, 0, 667, 0}, Row{1, 4, 0, 0, 666, 1}}) {
        uint32_t p = MakeProperty(r.dim, r.size, 0, r.flags);
        WriteGuestU32(p + 64, r.category);
        WriteGuestU32(p + 32, r.name);
        EXPECT_EQ(CallThiscall(0x448b0, p), r.expected) << r.dim << " " << r.flags << " " << r.name;
    }
}

TEST_F(PropertyBaseTest, TypeIdIsTheLowByteOfTheClassName) {
    uint32_t p = MakeProperty(1, 4, 0), klass = AllocData(64);
    WriteGuestU32(p + 36, klass);
    WriteGuestU32(klass + 32, 0x1234B7);
    // Only the low byte of the result is compared: 0x1234B7 gives 0xB7, and the upper bits of eax
    // are left open.
    EXPECT_EQ(CallThiscall(0x448e0, p) & 0xFF, 0xB7u);
}

TEST_F(PropertyBaseTest, CopiesMoveElementBytesAndEveryElement) {
    uint32_t p = MakeProperty(3, 7, 0), src = AllocData(16), dst = AllocData(16);
    for (uint32_t i = 0; i < 16; ++i) WriteGuestU8(src + i, 0x10 + i);
    // Taken before the copy, so the check does not depend on what AllocData fills new memory with.
    const std::vector<uint32_t> before = ReadWords(dst, 4);
    CallThiscall(0x44850, p, {dst, src});
    // The element's 7 bytes copied, the bytes after them left as they were.
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(ReadGuestU8(dst + i), i < 7 ? 0x10 + i : (before[i / 4] >> (8 * (i % 4))) & 0xFF) << i;
    CallThiscall(0x448f0, p, {dst, src});
    // Slot 36 is called once per element with both addresses moved on by the size, 7, without any
    // rounding.
    EXPECT_EQ(copies, (std::vector<std::vector<uint32_t>>{{p, dst, src}, {p, dst + 7, src + 7}, {p, dst + 14, src + 14}}));
    copies.clear();
    // As a signed number this is -1, so the loop does not start; read as unsigned it would run
    // over four billion times.
    WriteGuestU32(p + 52, 0xFFFFFFFF);  // negative: nothing
    CallThiscall(0x448f0, p, {dst, src});
    EXPECT_TRUE(copies.empty());
}

TEST_F(PropertyBaseTest, NetSerialisingAnItemSerialisesItAndSucceeds) {
    uint32_t p = MakeProperty(1, 4, 0);
    // The middle argument is not handed on, and the result 1 is the routine's own, since the slot
    // 31 fake returns 0xDEAD0000.
    EXPECT_EQ(CallThiscall(0x44890, p, {0x1111, 0x2222, 0x3333}), 1u);
    EXPECT_EQ(items, (std::vector<std::vector<uint32_t>>{{p, 0x1111, 0x3333}}));
}

TEST_F(PropertyBaseTest, ConstructorsSetVtableDimensionAndTheNativeMembersFields) {
    std::vector<std::vector<uint32_t>> adds, finds;
    Fake(kFieldConstruct, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
        EXPECT_EQ(a[0], 0u);
        WriteGuestU32(c->ecx + 40, 0);
        return c->ecx;
    }));
    Fake(kNameFindOrAdd, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        // ecx is the place for the result, so the find list shows that the category is written
        // straight into the word at 64.
        finds.push_back({c->ecx, a[0], a[1]});
        WriteGuestU32(c->ecx, 0x4321);
        return c->ecx;
    }));
    uint32_t p = AllocData(92);
    // Numbered filler shows which words stay untouched: the word at 60 is number 15 and must still
    // be 0xA000F.
    for (uint32_t i = 0; i < 23; ++i) WriteGuestU32(p + 4 * i, 0xA0000 + i);
    EXPECT_EQ(CallThiscall(0x445b0, p), p);
    EXPECT_EQ(ReadGuestU32(p), 0x2299d0u);
    EXPECT_EQ(ReadGuestU32(p + 52), 1u);
    EXPECT_EQ(ReadGuestU32(p + 60), 0xA0000u + 15);
    uint32_t outer = AllocData(16), outer_vtable = AllocData(4 * 23);
    WriteGuestU32(outer, outer_vtable);
    WriteGuestU32(outer_vtable + 88, FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        adds.push_back({c->ecx, a[0]});
        return 0u;
    })));
    uint32_t q = AllocData(92);
    // Must be set before the call, because the constructor adds the new property to the object
    // found here, through that object's slot 22 (88 / 4).
    WriteGuestU32(q + 24, outer);
    EXPECT_EQ(CallThiscall(0x445d0, q, {0x99, 0x1c, 0x250000, 0x400021}), q);
    EXPECT_EQ(ReadGuestU32(q), 0x2299d0u);
    EXPECT_EQ(ReadWords(q + 52, 1), (std::vector<uint32_t>{1}));
    EXPECT_EQ(ReadWords(q + 60, 2), (std::vector<uint32_t>{0x400021, 0x4321}));
    EXPECT_EQ(ReadGuestU32(q + 72), 0x1cu);
    EXPECT_EQ(finds, (std::vector<std::vector<uint32_t>>{{q + 64, 0x250000, 1}}));
    EXPECT_EQ(adds, (std::vector<std::vector<uint32_t>>{{outer, q}}));
}

}  // namespace

namespace {
// The catch routines: the caught text thrown again unchanged; anything else gets the
// routine's name and the property's full name in the error history, then is rethrown.
TEST_F(PropertyBaseTest, CatchRoutinesRethrowAndNameTheRoutineAndTheProperty) {
    constexpr uint32_t kFrame = 0x03E00100;
    std::vector<uint32_t> named;
    Fake(0x36be0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
        named.push_back(c->ecx);
        return 0x1E0000u;
    }));
    struct Pair {
        uint32_t rethrow, unwind, name_text;
    };
    for (Pair p : {Pair{0x446f7, 0x4470b, 0x236314}, Pair{0x44804, 0x44818, 0x236340}}) {
        // The caught text lies at frame - 0x18. The routine copies it to frame - 0x14 and throws
        // from there, so the thrown object is that address.
        WriteGuestU32(kFrame - 0x18, 0x00C0FFEE);
        GuestThrowReachedHost t = EnterUntilThrow(p.rethrow, kFrame, kFrame - 0x40);
        EXPECT_EQ(t.object, kFrame - 0x14);
        EXPECT_EQ(ReadGuestU32(kFrame - 0x14), 0x00C0FFEEu);
        history.clear();
        named.clear();
        // The unwind routine finds the property in this frame slot and passes it in ecx to the
        // full-name call.
        WriteGuestU32(kFrame - 0x1c, 0x1D0000);
        t = EnterUntilThrow(p.unwind, kFrame, kFrame - 0x40);
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], p.name_text);
        EXPECT_EQ(history[1].args[0], 0x22a69cu);
        EXPECT_EQ(history[1].args[1], 0x1E0000u);
        EXPECT_EQ(named, (std::vector<uint32_t>{0x1D0000}));
        // An object of 0 means the current exception is passed on, not a new one thrown.
        EXPECT_EQ(t.object, 0u);
    }
}
}  // namespace
