// Value serialisers, the mapped-index and counting methods of archive subclasses and
// the name-index comparisons, over the fixture's recording archive.
#include <gtest/gtest.h>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "engine/memory/guard_pair_check.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Runs guest routines by address on archives built in guest memory, and checks the nested calls
// they make, with their return addresses, and in places the registers and stack they leave. The
// fixture replaces the routine at kCompactIndex with a recorder, and RecordingArchive puts another
// in front of an archive's slot 1. That one forwards to the function it displaced, so the bytes
// still reach the fixture's archive. Recordings pile up within a test, so a test either clears
// them before the next call or indexes past the earlier ones.
constexpr uint32_t kSerialize = 0x149f0, kThirdVersion = 0x14a10, kSerialize1 = 0x14a20, kSerialize2 = 0x14a40,
                   kSerialize4 = 0x14a60, kFourWords = 0x14ab0, kMappedValue = 0x14b90, kMappedRef = 0x14bc0,
                   kCountBytes = 0x14bf0, kNameEqual = 0x14a80, kNameNotEqual = 0x14a90;
constexpr uint32_t kCompactIndex = 0x37fc0;

struct ArchiveValuesTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // The word behind a[1] is copied during the call because the mapped routines pass the
        // address of a stack slot, whose content need not last after they return.
        Fake(kCompactIndex, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 compacts.push_back({a[0], a[1], ReadGuestU32(a[1]), ReadGuestU32(c->esp)});
                 return a[0];
             }));
    }
    // Slot-1 calls of the fixture archive: (data, length) pairs, recorded by wrapping slot 1.
    uint32_t RecordingArchive(bool loading) {
        uint32_t a = MakeArchive(loading, !loading);
        uint32_t vtable = ReadGuestU32(a);
        // Must be read before slot 1 is overwritten below; otherwise the wrapper would call
        // itself.
        uint32_t inner = ReadGuestU32(vtable + 4);
        uint32_t wrapper = FakeAt([this, inner](GuestContext* c) {
            // On entry esp points at the return address, with data and length above it. They are
            // read before the inner function runs, since it may drop them from the stack.
            slot1.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)}});
            CallGuestIndirect(c, inner);
        });
        WriteGuestU32(vtable + 4, wrapper);
        return a;
    }
    struct Compact {
        uint32_t archive, address, value, return_address;
    };
    std::vector<Compact> compacts;
    std::vector<RecordedCall> slot1;
};

TEST_F(ArchiveValuesTest, FixedSizeSerialisersAndTheByteRange) {
    uint32_t saver = RecordingArchive(false);
    uint32_t data = AllocData(16);
    // Little-endian, so the bytes in memory run 11, 22, 33, 44, 55 and so on. From data + 1 a
    // length of 4 gives 22 33 44 55, which crosses a word boundary.
    WriteWords(data, {0x44332211, 0x88776655, 0xCCBBAA99, 0x00FFEEDD});
    struct Case {
        uint32_t routine, length, return_address;
    };
    for (const Case& c : {Case{kSerialize1, 1, 0x14a33}, Case{kSerialize2, 2, 0x14a53}, Case{kSerialize4, 4, 0x14a73}}) {
        SCOPED_TRACE(c.routine);
        slot1.clear();
        archive_bytes.clear();
        EXPECT_EQ(CallCdecl(c.routine, {saver, data + 1}), saver);
        ASSERT_EQ(slot1.size(), 1u);
        EXPECT_EQ(slot1[0].return_address, c.return_address);
        EXPECT_EQ(slot1[0].args, (std::vector<uint32_t>{data + 1, c.length}));
        EXPECT_EQ(archive_bytes, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(GuestPtr(data + 1)),
                                                      reinterpret_cast<uint8_t*>(GuestPtr(data + 1 + c.length))));
    }
    // Length 0 still calls slot 1.
    slot1.clear();
    // Here the archive is the this pointer, while the fixed-size routines above take it as their
    // first stack argument. Both forms return the archive.
    EXPECT_EQ(CallThiscall(kSerialize, saver, {data, 0}), saver);
    ASSERT_EQ(slot1.size(), 1u);
    EXPECT_EQ(slot1[0].args, (std::vector<uint32_t>{data, 0}));
    EXPECT_EQ(slot1[0].return_address, 0x14a04u);
    WriteWords(saver + 12, {0x1234ABCD});
    EXPECT_EQ(CallThiscall(kThirdVersion, saver), 0x1234ABCDu);
}

TEST_F(ArchiveValuesTest, FourWordsGoOneAtATimeAndLoadBack) {
    uint32_t saver = RecordingArchive(false);
    uint32_t data = AllocData(16);
    WriteWords(data, {0x11111111, 0x22222222, 0x33333333, 0x44444444});
    EXPECT_EQ(CallCdecl(kFourWords, {saver, data}), saver);
    ASSERT_EQ(slot1.size(), 4u);
    // The call sites are 13 bytes apart. The third return address, 0x14b02, is also the entry used
    // at the end of this test, which is why only the fourth word is left to do there.
    const uint32_t returns[] = {0x14ae8, 0x14af5, 0x14b02, 0x14b0f};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(slot1[i].args, (std::vector<uint32_t>{data + 4 * i, 4}));
        EXPECT_EQ(slot1[i].return_address, returns[i]);
    }
    // This test gives the loader no bytes of its own, so what the saver recorded must not be
    // cleared before the load.
    uint32_t loader = RecordingArchive(true);
    uint32_t copy = AllocData(16);
    EXPECT_EQ(CallCdecl(kFourWords, {loader, copy}), loader);
    EXPECT_EQ(ReadWords(copy, 4), ReadWords(data, 4));

    // 0x14ab3: ebp already pushed and set.
    slot1.clear();
    PrepareCall({saver, data});
    // These two steps do the work of the skipped first three bytes, push ebp and mov ebp, esp; the
    // epilogue needs them to restore the caller's ebp.
    guest::Push(&ctx, ctx.ebp);
    ctx.ebp = ctx.esp;
    LookupGuestFunction(0x14ab3)(&ctx);
    EXPECT_EQ(slot1.size(), 4u);
    EXPECT_EQ(ctx.eax, saver);
    // The routine is cdecl: its return drops the return address and leaves the two 4-byte
    // arguments to the caller.
    EXPECT_EQ(ctx.esp, kStackTop - 8);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);

    // 0x14b02: inside the frame, esi = the archive and edi = the data: only the fourth word.
    slot1.clear();
    PrepareCall({saver, data});
    guest::GuardFrameEnter(&ctx, 0x1996b0, 12);
    // Set after the frame is built, so that the exit gives back the sentinel esi and not the
    // archive.
    ctx.esi = saver;
    ctx.edi = data;
    LookupGuestFunction(0x14b02)(&ctx);
    ASSERT_EQ(slot1.size(), 1u);
    EXPECT_EQ(slot1[0].args, (std::vector<uint32_t>{data + 12, 4}));
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.esp, kStackTop - 8);
}

TEST_F(ArchiveValuesTest, FourWordsFunclets) {
    auto enter = [this](uint32_t e, uint32_t b, uint32_t s) { return EnterUntilThrow(e, b, s); };
    CheckGuardPair(enter, history, {0x14b22, 0x14b36, -0x18, -0x14, 0x22a58c});
}

TEST_F(ArchiveValuesTest, MappedMethodsMapOnceAndSerialiseFromTheirOwnSlot) {
    std::vector<RecordedCall> maps;
    // Forty bytes hold slots 0 to 9; slot 9 is the word at +36, the last one.
    uint32_t mapper = AllocData(8), mapper_vtable = AllocData(40);
    WriteWords(mapper, {mapper_vtable});
    // Each slot returns 0x700 plus its own number, so the value that reaches the compact-index
    // recorder tells which slot mapped it.
    for (uint32_t slot : {8u, 9u})
        WriteGuestU32(mapper_vtable + 4 * slot, FakeAt(Stdcall(1, [&maps, slot](GuestContext* c, const std::vector<uint32_t>& a) {
                          maps.push_back({ReadGuestU32(c->esp), {slot, a[0]}});
                          return 0x700u + slot;
                      })));
    // The mapping archive: the 48-byte base record, then its own words (the mapper at +52).
    const uint32_t base = MakeArchive(false, true), archive = AllocData(56);
    // The copy includes the vtable pointer in the first word, so the new archive has the base
    // archive's methods.
    WriteBytes(archive, GuestPtr(base), 48);
    WriteWords(archive + 52, {mapper});
    uint32_t value = AllocData(4);
    WriteWords(value, {0x3C3C3C3C});

    EXPECT_EQ(CallThiscall(kMappedValue, archive, {value}), archive);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].args, (std::vector<uint32_t>{9, 0x3C3C3C3C}));  // the value at p
    EXPECT_EQ(maps[0].return_address, 0x14ba2u);
    ASSERT_EQ(compacts.size(), 1u);
    EXPECT_EQ(compacts[0].archive, archive);
    EXPECT_EQ(compacts[0].value, 0x709u);
    // The argument lies just below the stack top, with the return address under it. The mapped
    // index replaces the pointer there, and the slot's address is passed on, so the caller's own
    // word keeps its value.
    EXPECT_EQ(compacts[0].address, kStackTop - 4);  // the routine's own argument slot
    EXPECT_EQ(compacts[0].return_address, 0x14bb1u);

    EXPECT_EQ(CallThiscall(kMappedRef, archive, {value}), archive);
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[1].args, (std::vector<uint32_t>{8, value}));  // p itself
    EXPECT_EQ(maps[1].return_address, 0x14bd0u);
    EXPECT_EQ(compacts[1].value, 0x708u);
    EXPECT_EQ(compacts[1].return_address, 0x14bdfu);
    EXPECT_EQ(ReadGuestU32(value), 0x3C3C3C3Cu);  // never changed

    // The counting archive (its counter at +48, past the base record) adds the length,
    // negative ones too, wrapping.
    const uint32_t counting = AllocData(52);
    WriteWords(counting + 48, {10});
    // 0xBAD takes the place of the data pointer and has no effect on the result. The length comes
    // back in eax and the new total, 10 + 5 = 15, in edx.
    EXPECT_EQ(CallThiscall(kCountBytes, counting, {0xBAD, 5}), 5u);
    EXPECT_EQ(ctx.edx, 15u);
    EXPECT_EQ(CallThiscall(kCountBytes, counting, {0xBAD, 0xFFFFFFF0}), 0xFFFFFFF0u);
    // 0xFFFFFFF0 is -16 as a signed number, and 15 - 16 = -1.
    EXPECT_EQ(ReadGuestU32(counting + 48), 0xFFFFFFFFu);
}

TEST_F(ArchiveValuesTest, NameIndexComparisons) {
    uint32_t a = AllocData(4), b = AllocData(4);
    struct Case {
        uint32_t x, y;
    };
    // The last two pairs separate signed from unsigned order. 0x80000000 against 1 is above as
    // unsigned (cf 0) but less as signed; 0 against 0xFFFFFFFF is below as unsigned (cf 1) but
    // greater than -1 as signed.
    for (const Case& c : {Case{7, 7}, Case{7, 8}, Case{0x80000000, 1}, Case{0, 0xFFFFFFFF}}) {
        SCOPED_TRACE(c.x);
        WriteWords(a, {c.x});
        WriteWords(b, {c.y});
        EXPECT_EQ(CallThiscall(kNameEqual, a, {b}), c.x == c.y ? 1u : 0u);
        EXPECT_EQ(ctx.ecx, b);
        EXPECT_EQ(CallThiscall(kNameNotEqual, a, {b}), c.x != c.y ? 1u : 0u);
        EXPECT_EQ(ctx.ecx, ctx.eax);
        EXPECT_EQ(ctx.edx, b);
        // The flags are still those of comparing x with y, x on the left; making the 0 or 1 result
        // has not disturbed them.
        EXPECT_EQ(ctx.zf, c.x == c.y ? 1u : 0u);
        EXPECT_EQ(ctx.cf, c.x < c.y ? 1u : 0u);
        EXPECT_EQ(guest::CondL(&ctx), static_cast<int32_t>(c.x) < static_cast<int32_t>(c.y));
    }
    // Enters the not-equal routine at its end: eax passes through unchanged, and the return drops
    // the one argument as well, so esp is back at the stack top.
    PrepareCall({0});
    ctx.eax = 0x5151;
    LookupGuestFunction(0x14aa3)(&ctx);
    EXPECT_EQ(ctx.eax, 0x5151u);
    EXPECT_EQ(ctx.esp, kStackTop);
}

}  // namespace TW_TEST_FILE_ID
