// Serialisation: the compact index against a model of its byte format, the root's
// serialise operation over the archive's mode flags, arrays of object references with a
// damaged count, the two class serialisers, and the script state frame's offsets.
#include <gtest/gtest.h>

#include <random>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace {

// The entries 0x38000, 0x3920d and 0x39265 lie inside a routine and expect its frame and registers
// to be set up already, so the tests that use them build both by hand. 0x37fb3 can be called
// normally, with the same two arguments as 0x37fc0.
constexpr uint32_t kCompactIndex = 0x37fc0, kCompactIndex37fb3 = 0x37fb3, kCompactIndex38000 = 0x38000,
                   kSerializeBase = 0x36fe0, kRefArray = 0x384e0, kTextSerialize = 0x37f00,
                   kSuperOnly = 0x381d0, kInitFrame = 0x37160, kSerializeFrame = 0x39120,
                   kSerializeFrame3920d = 0x3920d, kSerializeFrame39265 = 0x39265;
// The routines here are replaced by fakes, so a test sees their arguments and decides their
// results. The last two are addresses of data words, which the fixture fills in before a test
// runs.
constexpr uint32_t kLogf = 0x2f910, kRealloc = 0x30330, kFullName = 0x36be0, kWideSerialize = 0x31a60,
                   kFrameConstruct = 0x35cf0, kMetaclassGlobal = 0x2f5a6c, kErrorDevice = 0x296194;

// The byte format written from its table: sign, more bit and six bits, then seven bits
// with a more bit per byte, and a whole fifth byte.
std::vector<uint8_t> Encode(int32_t v) {
    // The magnitude is taken in 64 bits because INT32_MIN has no positive counterpart in 32. Here
    // -2147483648 gives 2147483648.
    uint64_t a = v < 0 ? uint64_t(0) - int64_t(v) : uint64_t(v);
    // For 100 the low six bits are 0x24 and the more bit adds 0x40, giving 0x64. The rest, 100 >>
    // 6 = 1, follows as 0x01.
    std::vector<uint8_t> out{uint8_t((v < 0 ? 0x80 : 0) | (a >= 64 ? 0x40 : 0) | (a & 0x3f))};
    if (a < 64) return out;
    a >>= 6;
    for (int i = 0; i < 3; ++i) {
        // The more bit is decided before the shift, from whether anything remains above these
        // seven bits. For 8192 the rest is 128, so this byte is 0x80 and the next one is 0x01.
        out.push_back(uint8_t((a & 0x7f) | (a >= 128 ? 0x80 : 0)));
        if (a < 128) return out;
        a >>= 7;
    }
    // The first four bytes hold 6 + 3 * 7 = 27 bits. What is left of a 32-bit magnitude is at most
    // 2^31 >> 27 = 16, so one last byte without a more bit is enough.
    out.push_back(uint8_t(a));
    return out;
}
// Decoding in 64 bits, then cut to 32: bits past 31 are lost.
int32_t Decode(const std::vector<uint8_t>& b) {
    // The mask drops the sign and the more bit. The more bits are not consulted at all: the length
    // of the vector decides how many bytes count, so the caller must pass exactly one encoded
    // value.
    uint64_t a = b[0] & 0x3f;
    int shift = 6;
    // The shifts run 6, 13, 20, 27. The byte at index 4 keeps its top bit as data, so up to 35
    // bits can gather here before the cut.
    for (size_t i = 1; i < b.size(); ++i, shift += 7) a |= uint64_t(i < 4 ? b[i] & 0x7f : b[i]) << shift;
    uint32_t w = static_cast<uint32_t>(a);
    // The sign is applied after the cut and in unsigned arithmetic, where 0x80000000 negates to
    // itself. That is how INT32_MIN comes back without signed overflow.
    return static_cast<int32_t>((b[0] & 0x80) ? 0u - w : w);
}

struct SerialisationTest : EngineFixture {
    // Arguments of the calls that reached the faked log routine. Tests use an empty list as proof
    // that nothing was reported.
    std::vector<RecordedCall> logs;
    uint32_t metaclass = 0;

    void SetUp() override {
        EngineFixture::SetUp();
        // Tests expect this word back as the first argument of a logged call, which shows that the
        // report went to the device held in this global.
        WriteWords(kErrorDevice, {0x1f10002});
        Fake(kLogf, Recorder(5, &logs));
        // The result is derived from the object's address, so an expected value such as object +
        // 0x100 also proves which object was named.
        Fake(kFullName, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx + 0x100; }));
        // Stands in for the engine's array growth. ecx points to the array's header of data, count
        // and max, and the argument is the element size. The new max must already be in the
        // header, since the block is sized from it.
        Fake(kRealloc, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            uint32_t max = ReadGuestU32(c->ecx + 8), old = ReadGuestU32(c->ecx);
            uint32_t block = max ? AllocData(max * a[0] + 16) : 0;
            // The copy takes count elements, not max. With a max of 0 there is no new block, so
            // nothing is copied and the data pointer becomes 0.
            if (old && block) std::memcpy(GuestPtr(block), GuestPtr(old), ReadGuestU32(c->ecx + 4) * a[0]);
            WriteGuestU32(c->ecx, block);
            return 0u;
        }));
        // With this global filled, the code under test finds its metaclass ready. A test that
        // wants it obtained on demand sets the global back to 0.
        metaclass = AllocData(2048);
        WriteGuestU32(kMetaclassGlobal, metaclass);
    }

    // The archives and the value's slot are kept between calls, so a loop over 1500 values does
    // not take new guest memory for each one.
    uint32_t saver = 0, reader = 0, slot = 0;
    // Saves v and hands back the bytes written. The result is the slot's content afterwards, which
    // lets a test check that saving left the value as it was.
    int32_t Write(int32_t v, std::vector<uint8_t>* bytes) {
        archive_bytes.clear();
        // The comma puts both assignments under the condition. The first Write and the first Read
        // each allocate a slot, and from then on both use the later one.
        if (!saver) saver = MakeArchive(false, true), slot = AllocData(4);
        const uint32_t archive = saver;
        WriteGuestU32(slot, static_cast<uint32_t>(v));
        EXPECT_EQ(CallCdecl(kCompactIndex, {archive, slot}), archive);
        *bytes = archive_bytes;
        return static_cast<int32_t>(ReadGuestU32(slot));
    }
    // Loads one value from the given bytes. The count in consumed shows whether the routine
    // stopped at the end of the encoding or read past it.
    int32_t Read(const std::vector<uint8_t>& bytes, size_t* consumed = nullptr) {
        archive_bytes = bytes;
        archive_read_position = 0;
        if (!reader) reader = MakeArchive(true, false), slot = AllocData(4);
        const uint32_t archive = reader;
        // The filler makes a load visible that stores nothing or merges its bits into the old
        // content.
        WriteGuestU32(slot, 0x5a5a5a5a);
        CallCdecl(kCompactIndex, {archive, slot});
        if (consumed) *consumed = archive_read_position;
        return static_cast<int32_t>(ReadGuestU32(slot));
    }
};

TEST_F(SerialisationTest, CompactIndexExamplesBothWays) {
    // The rows sit on both sides of the length steps: one byte up to 63, two up to 8191, three up
    // to 2^20 - 1, four up to 2^27 - 1 and five beyond. Negative rows differ from their positive
    // partners in bit 0x80 of the first byte.
    const std::vector<std::pair<int32_t, std::vector<uint8_t>>> rows{
        {0, {0x00}}, {1, {0x01}}, {-1, {0x81}}, {63, {0x3f}}, {-63, {0xbf}}, {64, {0x40, 0x01}},
        {-64, {0xc0, 0x01}}, {100, {0x64, 0x01}}, {-100, {0xe4, 0x01}}, {8191, {0x7f, 0x7f}},
        {8192, {0x40, 0x80, 0x01}}, {-8192, {0xc0, 0x80, 0x01}}, {1048576, {0x40, 0x80, 0x80, 0x01}},
        {134217728, {0x40, 0x80, 0x80, 0x80, 0x01}}, {2147483647, {0x7f, 0xff, 0xff, 0xff, 0x0f}},
        {INT32_MIN, {0xc0, 0x80, 0x80, 0x80, 0x10}}};
    for (auto& [v, bytes] : rows) {
        std::vector<uint8_t> written;
        EXPECT_EQ(Write(v, &written), v);
        EXPECT_EQ(written, bytes) << v;
        size_t consumed = 0;
        EXPECT_EQ(Read(bytes, &consumed), v);
        EXPECT_EQ(consumed, bytes.size());
    }
    // Saving reports a value that does not read back the same, so an empty log means that every
    // row passed the routine's own check as well.
    EXPECT_TRUE(logs.empty());
}

TEST_F(SerialisationTest, CompactIndexAgainstTheModelOnEdgesAndRandomValues) {
    std::vector<int32_t> values{63, 64, -64, 8191, 8192, (1 << 20) - 1, 1 << 20, (1 << 27) - 1, 1 << 27, -(1 << 27)};
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937 rng(53);
    // The shift by 0 to 31 spreads the values over all five lengths. A plain 32-bit draw would
    // need five bytes about fifteen times in sixteen.
    for (int i = 0; i < 1500; ++i) values.push_back(static_cast<int32_t>(rng() >> (rng() % 32)) * (i % 2 ? -1 : 1));
    for (int32_t v : values) {
        std::vector<uint8_t> written;
        Write(v, &written);
        ASSERT_EQ(written, Encode(v)) << v;
        ASSERT_EQ(Read(written), v);
    }
    // Bytes the writer never makes: the model's 32-bit cut, and no sixth byte read.
    const std::vector<std::vector<uint8_t>> odd{{0x7f, 0xff, 0xff, 0xff, 0x1f}, {0xc0, 0x80, 0x80, 0x80, 0x20},
                                                {0x80},
                                                {0x7f, 0xff, 0xff, 0xff, 0xff}};
    // The first four bytes give 27 one bits and 0x1f << 27 fills bits 27 to 31. The sum is
    // 0xffffffff, which reads as -1 although the sign bit is clear.
    EXPECT_EQ(Read(odd[0]), -1);
    // 0x20 << 27 is 2^32, just past the 32 bits kept, so the magnitude becomes 0 and its negation
    // stays 0.
    EXPECT_EQ(Read(odd[1]), 0);
    // A sign bit with no magnitude is minus zero. Encode gives 0x00 for 0, so this byte can only
    // come from foreign data.
    EXPECT_EQ(Read(odd[2]), 0);
    size_t consumed = 0;
    // The fifth byte 0xff has its top bit set, but at this position that bit is data and asks for
    // nothing more. The 0x33 after it must stay unread.
    EXPECT_EQ(Read({0x7f, 0xff, 0xff, 0xff, 0xff, 0x33}, &consumed), Decode(odd[3]));
    EXPECT_EQ(consumed, 5u);
}

TEST_F(SerialisationTest, CompactIndexVisitingMovesFourRawBytesAndEntries) {
    uint32_t archive = MakeArchive(false, false), slot = AllocData(4);
    std::vector<std::pair<uint32_t, uint32_t>> moved;
    // The archive's first word points to its function table, and the entry at +4 moves bytes. The
    // replacement records address and length without touching the value.
    WriteGuestU32(ReadGuestU32(archive) + 4, FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
        moved.push_back({a[0], a[1]});
        return c->eax;
    })));
    WriteGuestU32(slot, 0xdeadbeef);
    EXPECT_EQ(CallCdecl(kCompactIndex, {archive, slot}), archive);
    EXPECT_EQ(CallCdecl(kCompactIndex37fb3, {archive, slot}), archive);
    // With neither loading nor saving set, each entry hands over the plain four bytes in one
    // transfer instead of the compact form.
    EXPECT_EQ(moved, (std::vector<std::pair<uint32_t, uint32_t>>{{slot, 4}, {slot, 4}}));
    EXPECT_EQ(ReadGuestU32(slot), 0xdeadbeefu);
    // The four-byte transfer entered by hand: frame built, esi = archive, edi = the value.
    PrepareCall({archive, slot});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, ctx.ebp);
    ctx.ebp = ctx.esp;
    WriteGuestU32(ctx.ebp - 4, 0);
    // Room for 0x28 bytes of locals and three saved registers. The slot at ebp - 0xc gets the
    // current head of the exception chain, so leaving the routine puts the same head back.
    ctx.esp = ctx.ebp - 0x28 - 12;
    WriteGuestU32(ctx.ebp - 0xc, ReadGuestU32(kpcr));
    ctx.esi = archive;
    ctx.edi = slot;
    ctx.ebx = 0x77;
    LookupGuestFunction(kCompactIndex38000)(&ctx);
    EXPECT_EQ(ctx.eax, archive);
    EXPECT_EQ(moved.size(), 3u);
}

TEST_F(SerialisationTest, CompactIndexReportsASavedValueThatDoesNotSurvive) {
    // An archive that reads back what differs from what was written: the round trip fails.
    uint32_t archive = MakeArchive(false, true), slot = AllocData(4);
    // Flipping bit 0 turns the single byte 0x06 into 0x07 as it passes through the archive, so the
    // routine's check decodes 7 where 6 was saved.
    WriteGuestU32(ReadGuestU32(archive) + 4, FakeAt(Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
        WriteGuestU8(a[0], ReadGuestU8(a[0]) ^ 0x01);
        return c->eax;
    })));
    WriteGuestU32(slot, 6);
    CallCdecl(kCompactIndex, {archive, slot});
    // The slot is left with the value read back, not the one the caller stored.
    EXPECT_EQ(ReadGuestU32(slot), 7u);
    ASSERT_EQ(logs.size(), 1u);
    // The value read back comes before the original. The last argument is compared with itself, so
    // its content is left open.
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x1f10002, 0x233b68, 7, 6, logs[0].args[4]}));
}

// Adds an object with a class and a metaclass whose function tables are fakes. The recorded calls
// then show which table entry the base serialiser chose and with what arguments.
struct BaseSerialiseTest : SerialisationTest {
    uint32_t klass = 0, object = 0, vtable = 0;
    // Entry number and arguments of calls to the class's entries 29 and 30, in the order in which
    // they came.
    std::vector<std::pair<int, std::vector<uint32_t>>> class_calls;
    std::vector<uint32_t> slot11;

    void SetUp() override {
        SerialisationTest::SetUp();
        uint32_t class_vtable = AllocData(4 * 32);
        klass = AllocData(2048);
        WriteGuestU32(klass, class_vtable);
        // A class is an object too, and an object keeps its class at +36. The class therefore
        // points to the metaclass from the same offset that MakeObject fills with k.
        WriteGuestU32(klass + 36, metaclass);
        uint32_t meta_vtable = AllocData(4 * 32);
        WriteGuestU32(metaclass, meta_vtable);
        // Class and metaclass answer with different numbers, so the counts that reach the archive
        // tell which of the two was asked.
        WriteGuestU32(class_vtable + 26 * 4, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1234u; })));
        WriteGuestU32(meta_vtable + 26 * 4, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x5678u; })));
        WriteGuestU32(class_vtable + 29 * 4, FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            class_calls.push_back({29, a});
            return 0u;
        })));
        WriteGuestU32(class_vtable + 30 * 4, FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            class_calls.push_back({30, a});
            return 0u;
        })));
        vtable = AllocData(4 * 32);
        WriteGuestU32(vtable + 11 * 4, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            slot11.push_back(a[0]);
            return 0u;
        })));
        object = MakeObject(klass);
    }
    uint32_t MakeObject(uint32_t k) {
        uint32_t o = AllocData(64);
        // The words the tests rely on are the state frame at +12, the flags at +28, the name at
        // +32 and the class at +36. The odd constants are marks and are not followed as pointers.
        WriteWords(o, {vtable, 3, 0, 0, 0x1f20010, 0, 0x1f20018, 0x5, 77, k});
        return o;
    }
};

TEST_F(BaseSerialiseTest, HeaderReferencesFollowTheArchiveModes) {
    struct Row {
        bool loading, saving, third;
        std::vector<int> refs;  // archive slots met, in order
        int property_slot;
    };
    // An archive that only loads or only saves meets the class reference alone and uses entry 30.
    // With the third mode on, or with no mode at all, the header's fields follow and entry 29 is
    // used. The field at +16 is met only when neither loading nor saving is set.
    const std::vector<Row> rows{{false, true, false, {4}, 30},          {true, false, false, {4}, 30},
                                {false, false, false, {4, 7, 6, 6, 6}, 29}, {true, false, true, {4, 7, 6, 6}, 29},
                                {false, true, true, {4, 7, 6, 6}, 29},  {false, false, true, {4, 7, 6, 6, 6}, 29}};
    for (const Row& row : rows) {
        archive_refs.clear();
        archive_counts.clear();
        class_calls.clear();
        slot11.clear();
        uint32_t archive = MakeArchive(row.loading, row.saving);
        // The word at +24 of the archive switches the third mode on, separately from loading and
        // saving.
        WriteGuestU32(archive + 24, row.third ? 1 : 0);
        CallThiscall(kSerializeBase, object, {archive});
        std::vector<int> slots;
        for (auto& r : archive_refs) slots.push_back(r.first);
        EXPECT_EQ(slots, row.refs) << row.loading << row.saving << row.third;
        EXPECT_EQ(archive_refs[0].second, klass);
        // The fields in the order they are met. The shorter rows match a leading part of this
        // list, so the loop compares as many as were recorded.
        const std::vector<uint32_t> fields{object + 32, object + 24, object + 36, object + 16};
        for (size_t i = 1; i < archive_refs.size(); ++i) EXPECT_EQ(archive_refs[i].second, fields[i - 1]);
        ASSERT_EQ(class_calls.size(), 1u);
        EXPECT_EQ(class_calls[0].first, row.property_slot);
        if (row.property_slot == 30)
            EXPECT_EQ(class_calls[0].second, (std::vector<uint32_t>{archive, object, klass}));
        else
            EXPECT_EQ(class_calls[0].second, (std::vector<uint32_t>{archive, object}));
        EXPECT_EQ(slot11, std::vector<uint32_t>{archive});
        EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{0x1234, 0x1234}}));
        // The flags began as 5 and gained 0x40000000. The rows share one object, so the first row
        // shows the bit being set and the later ones show it being kept.
        EXPECT_EQ(ReadGuestU32(object + 28), 0x40000005u);
    }
}

TEST_F(BaseSerialiseTest, AClassRecordMakesNoPropertyCallAndTheSubclassFormsRunTheBase) {
    uint32_t record = MakeObject(metaclass), archive = MakeArchive(false, true);
    CallThiscall(kSerializeBase, record, {archive});
    EXPECT_TRUE(archive_refs.empty());
    EXPECT_TRUE(class_calls.empty());
    // The size pair still goes to the archive for a class record, now with the number given by the
    // metaclass.
    EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{0x5678, 0x5678}}));
    // The metaclass is obtained on demand when its global is still 0.
    WriteGuestU32(kMetaclassGlobal, 0);
    std::vector<uint32_t> registered;
    Fake(0x18ee0, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
        registered.push_back(a[0]);
        return metaclass;
    }));
    Fake(0x194a0, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    CallThiscall(kSuperOnly, object, {archive});
    EXPECT_EQ(registered, std::vector<uint32_t>{0x229908});
    EXPECT_EQ(class_calls.size(), 1u);
    // The text object: base, two words, the string; +40 is left out.
    std::vector<std::pair<uint32_t, uint32_t>> strings;
    Fake(kWideSerialize, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
        strings.push_back({a[0], a[1]});
        return a[0];
    }));
    archive_bytes.clear();
    // The first word at +40 would appear as four 0x40 bytes if it were moved. The other two must
    // come out in little-endian order.
    WriteWords(object + 40, {0x40404040, 0x11223344, 0x55667788});
    CallThiscall(kTextSerialize, object, {archive});
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}));
    EXPECT_EQ(strings, (std::vector<std::pair<uint32_t, uint32_t>>{{archive, object + 52}}));
    EXPECT_EQ(class_calls.size(), 2u);
}

TEST_F(SerialisationTest, ReferenceArraysRoundTripAndADamagedCountIsThrown) {
    uint32_t saving = MakeArchive(false, true);
    uint32_t data = AllocData(16);
    WriteWords(data, {0xa1, 0xa2, 0xa3});
    // The header says three references in a block with room for four, so the sizes given to the
    // archive are 3 * 4 = 12 and 4 * 4 = 16 bytes.
    uint32_t array = MakeArray(data, 3, 4);
    EXPECT_EQ(CallCdecl(kRefArray, {saving, array}), saving);
    EXPECT_EQ(archive_bytes, std::vector<uint8_t>{3});
    EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{12, 16}}));
    ASSERT_EQ(archive_refs.size(), 3u);
    // The archive gets the address of the element, not its value, since loading has to write
    // through it.
    EXPECT_EQ(archive_refs[2], (std::pair<int, uint32_t>{6, data + 8}));
    // Loading 40 references: max starts at the count, growth is the engine's.
    archive_bytes = {40};
    archive_read_position = 0;
    archive_refs.clear();
    // The target claims 9 elements but has no block. Both numbers must be replaced by the loaded
    // count, not added to.
    uint32_t loading = MakeArchive(true, false), loaded = MakeArray(0, 9, 9);
    CallCdecl(kRefArray, {loading, loaded});
    EXPECT_EQ(ReadGuestU32(loaded + 4), 40u);
    EXPECT_EQ(ReadGuestU32(loaded + 8), 40u);
    ASSERT_EQ(archive_refs.size(), 40u);
    EXPECT_EQ(archive_refs[39].second, ReadGuestU32(loaded) + 39 * 4);
    // Empty: one 00 byte on saving, max 0 on loading.
    archive_bytes.clear();
    CallCdecl(kRefArray, {saving, MakeArray(0, 0, 0)});
    EXPECT_EQ(archive_bytes, std::vector<uint8_t>{0});
    archive_read_position = 0;
    uint32_t empty = MakeArray(0, 5, 5);
    CallCdecl(kRefArray, {loading, empty});
    EXPECT_EQ(Array(empty), (std::vector<uint32_t>{0, 0, 0}));
    // A negative count and one too big for guest memory are thrown, never allocated.
    for (std::vector<uint8_t> bad : {std::vector<uint8_t>{0x81}, std::vector<uint8_t>{0x40, 0x80, 0x80, 0x80, 0x08}}) {
        // The first input decodes to -1. The second is 0x08 << 27 = 2^30 references, which at four
        // bytes each come to 2^32 bytes, a size that wraps to 0 in 32 bits.
        archive_bytes = bad;
        archive_read_position = 0;
        uint32_t target = MakeArray(0x1234, 2, 2);
        PrepareCall({loading, target});
        try {
            LookupGuestFunction(kRefArray)(&ctx);
            ADD_FAILURE() << "no throw";
        } catch (const GuestThrowReachedHost& t) {
            EXPECT_EQ(t.throw_info, 0x26950cu);
            // The thrown text is the one that the name funclet at 0x385e4 appends for this
            // routine.
            EXPECT_EQ(ReadGuestU32(t.object), 0x233c28u);
        }
        // The header is unchanged, so the count was refused before the array's old data, count or
        // max was overwritten.
        EXPECT_EQ(Array(target), (std::vector<uint32_t>{0x1234, 2, 2}));
    }
}

// Adds a node with 20 bytes of bytecode and a fake frame constructor. In the frame, +4 and +24
// hold the node and the state node, +12 holds the code pointer, and +28 to +39 are moved as raw
// bytes.
struct StateFrameTest : BaseSerialiseTest {
    uint32_t node = 0, code = 0;
    void SetUp() override {
        BaseSerialiseTest::SetUp();
        node = AllocData(128);
        code = AllocData(64);
        WriteWords(node + 72, {code, 20});
        Fake(kFrameConstruct, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            // The constructor leaves marks in the fields that the init routine has to overwrite.
            // If the init skipped one of them, its mark would still be there.
            WriteWords(c->ecx, {0x233084, node, a[0], 0, 0, 0, node, 0x0f0f0f0f, 0xf0f0f0f0, 0x36});
            return c->ecx;
        }));
    }
    uint32_t Frame(uint32_t o) { return ReadGuestU32(o + 12); }
};

TEST_F(StateFrameTest, FreshFrameReplacesTheOldOne) {
    WriteGuestU32(object + 28, 0x5);
    CallThiscall(kInitFrame, object);
    uint32_t first = Frame(object);
    ASSERT_NE(first, 0u);
    // The init puts the object's class in both node fields, -1 in the two words at +28 and 0 in
    // the last word. It keeps the owner that the constructor stored at +8.
    EXPECT_EQ(ReadWords(first, 10), (std::vector<uint32_t>{0x233084, klass, object, 0, 0, 0, klass, ~0u, ~0u, 0}));
    EXPECT_EQ(ReadGuestU32(object + 28), 0x2000005u);
    CallThiscall(kInitFrame, object);
    EXPECT_EQ(allocator_calls.back().slot, 0);
    EXPECT_EQ(allocator_calls.back().tag, 0x233628u);
    // Slot 2 with the first frame's address comes just before the allocation in slot 0, so the old
    // frame is given back before the new one is requested.
    EXPECT_EQ(allocator_calls[allocator_calls.size() - 2].slot, 2);
    EXPECT_EQ(allocator_calls[allocator_calls.size() - 2].block, first);
}

TEST_F(StateFrameTest, CodeOffsetsSavedLoadedAndRefused) {
    WriteGuestU32(object + 28, 0x2000000);
    CallThiscall(kInitFrame, object);
    uint32_t frame = Frame(object);
    // The init left the class as the frame's node. Code offsets are measured against the node's
    // bytecode at +72, so the prepared node has to be put in.
    WriteGuestU32(frame + 4, node);
    // Saving: -1 for no code pointer, else the offset.
    for (auto [pointer, bytes] : std::vector<std::pair<uint32_t, std::vector<uint8_t>>>{{0, {0x81}}, {code, {0x00}},
                                                                                        {code + 19, {0x13}}}) {
        archive_bytes.clear();
        WriteGuestU32(frame + 12, pointer);
        CallThiscall(kSerializeFrame, object, {MakeArchive(false, true)});
        std::vector<uint8_t> tail(archive_bytes.end() - 1, archive_bytes.end());
        // Two raw transfers of 8 and 4 bytes come first, then one compact byte for the offset. 19,
        // or 0x13, is the last offset inside the 20 bytes.
        EXPECT_EQ(archive_bytes.size(), 13u);
        EXPECT_EQ(tail, bytes);
        EXPECT_EQ(ReadGuestU32(frame + 12), pointer);
    }
    EXPECT_TRUE(asserts.empty());
    // Loading: -1 clears, 0 is the bytecode's start, the length itself is reported and cleared.
    const std::vector<std::pair<uint8_t, uint32_t>> rows{{0x81, 0}, {0x00, code}, {0x13, code + 19}, {0x14, 0}};
    for (auto [byte, pointer] : rows) {
        // Twelve zero bytes fill the raw fields, so the byte under test is read as the offset.
        archive_bytes = std::vector<uint8_t>(12, 0);
        archive_bytes.push_back(byte);
        archive_read_position = 0;
        // A stale pointer that must be gone in each row, whether the load sets a new one or clears
        // the field.
        WriteGuestU32(frame + 12, 0x99);
        uint32_t archive = MakeArchive(true, false);
        WriteGuestU32(ReadGuestU32(archive) + 24, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            WriteGuestU32(a[0], node);  // the node reference reads back the node
            return c->ecx;
        })));
        CallThiscall(kSerializeFrame, object, {archive});
        EXPECT_EQ(ReadGuestU32(frame + 12), pointer) << int(byte);
    }
    ASSERT_EQ(logs.size(), 1u);
    // One report for four rows: -1 is a normal way to say there is no code, while offset 20 with
    // length 20 is out of range. The named object is the frame's owner.
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x1f10002, 0x233e70, object + 0x100, 20, 20}));
    // A saved code pointer outside the bytecode fails the check.
    WriteGuestU32(frame + 12, code + 20);
    CallThiscall(kSerializeFrame, object, {MakeArchive(false, true)});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x233ea8, 0x2331b0, 567}));
}

TEST_F(StateFrameTest, ModesWithoutTheFlagAndWithoutANode) {
    // Third mode: untouched, flag or not.
    WriteGuestU32(object + 12, 0x4444);
    CallThiscall(kSerializeFrame, object, {[&] {
                     uint32_t a = MakeArchive(true, false);
                     WriteGuestU32(a + 24, 1);
                     return a;
                 }()});
    EXPECT_EQ(ReadGuestU32(object + 12), 0x4444u);
    // The mark 0x4444 is not a real block. It has to go before the next init, which would
    // otherwise release it as the old frame.
    WriteGuestU32(object + 12, 0);
    // Without the flag: the frame is freed.
    CallThiscall(kInitFrame, object);
    uint32_t frame = Frame(object);
    // The init set the 0x2000000 flag, so it is cleared here to reach the case where a frame
    // exists without its flag.
    WriteGuestU32(object + 28, 0);
    CallThiscall(kSerializeFrame, object, {MakeArchive(true, false)});
    EXPECT_EQ(Frame(object), 0u);
    EXPECT_EQ(allocator_calls.back().slot, 2);
    EXPECT_EQ(allocator_calls.back().block, frame);
    // With the flag and no frame: constructed; a frame without a node moves its parts
    // (two references, 8 + 4 bytes) and ends without a code pointer or an offset.
    WriteGuestU32(object + 28, 0x2000000);
    // Replaces the fixture's constructor with one that leaves no node but a code pointer of 0x77.
    // Without a node there is no bytecode to measure from, so the pointer must end as 0.
    Fake(kFrameConstruct, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
        WriteWords(c->ecx, {0x233084, 0, a[0], 0x77, 0, 0, 0, 1, 2, 3});
        return c->ecx;
    }));
    archive_bytes.clear();
    archive_refs.clear();
    CallThiscall(kSerializeFrame, object, {MakeArchive(false, true)});
    frame = Frame(object);
    ASSERT_NE(frame, 0u);
    EXPECT_EQ(archive_bytes.size(), 12u);
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{6, frame + 4}, {6, frame + 24}}));
    EXPECT_EQ(ReadGuestU32(frame + 12), 0u);
}

// Out of memory: a fresh frame of 0 still sets the flag, and the state serialisation
// moves nothing until a later one gets its frame.
TEST_F(StateFrameTest, AFrameThatCouldNotBeAllocatedIsTriedAgain) {
    // The global leads to the allocator object, whose first word is its function table. Entry 0
    // allocates and is saved so that it can be put back. This local vtable hides the fixture's
    // member of the same name.
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0)), allocate = ReadGuestU32(vtable);
    WriteGuestU32(vtable, FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })));
    WriteGuestU32(object + 28, 0x5);
    CallThiscall(kInitFrame, object);
    EXPECT_EQ(Frame(object), 0u);
    EXPECT_EQ(ReadGuestU32(object + 28), 0x2000005u);
    // The flag is set but allocation still fails. The routine must return without using the null
    // frame or giving the archive anything.
    CallThiscall(kSerializeFrame, object, {MakeArchive(false, true)});
    EXPECT_EQ(Frame(object), 0u);
    EXPECT_TRUE(archive_refs.empty());
    EXPECT_TRUE(archive_bytes.empty());
    WriteGuestU32(vtable, allocate);
    CallThiscall(kSerializeFrame, object, {MakeArchive(false, true)});
    ASSERT_NE(Frame(object), 0u);
    EXPECT_EQ(archive_refs.size(), 3u);  // node, state node, the node made present
}

// A reference that follows another goes to the archive the one before it returned: the
// header's outer and class after the name, the frame's state node after its node.
TEST_F(StateFrameTest, ChainedReferencesGoToTheArchiveReturned) {
    std::vector<std::pair<uint32_t, uint32_t>> met;  // (archive, field)
    const uint32_t first = MakeArchive(false, false), second = MakeArchive(false, false),
                   third = MakeArchive(false, false);
    // Makes one table entry of an archive record who was called with which field and then answer
    // with another archive. A caller that ignored the answer would show up under the wrong
    // archive.
    auto returning = [&](uint32_t archive, int slot, uint32_t next) {
        WriteGuestU32(ReadGuestU32(archive) + 4 * slot, FakeAt(Stdcall(1, [&met, next](GuestContext* c, const std::vector<uint32_t>& a) {
            met.push_back({c->ecx, a[0]});
            return next;
        })));
    };
    // The links send the name from first to second, the next reference to third and the one after
    // it back to first. The link from first in slot 6 serves the frame's two references further
    // down.
    returning(first, 7, second);
    returning(first, 6, second);
    returning(second, 6, third);
    returning(third, 6, first);
    CallThiscall(kSerializeBase, object, {first});
    EXPECT_EQ(met, (std::vector<std::pair<uint32_t, uint32_t>>{
                       {first, object + 32}, {second, object + 24}, {third, object + 36}, {first, object + 16}}));
    met.clear();
    WriteGuestU32(object + 28, 0x2000000);
    CallThiscall(kInitFrame, object);
    const uint32_t frame = Frame(object);
    CallThiscall(kSerializeFrame, object, {first});
    EXPECT_EQ(met, (std::vector<std::pair<uint32_t, uint32_t>>{{first, frame + 4}, {second, frame + 24}}));
}

TEST_F(StateFrameTest, SecondaryEntriesCheckAndReport) {
    WriteGuestU32(object + 28, 0x2000000);
    CallThiscall(kInitFrame, object);
    uint32_t frame = Frame(object);
    WriteGuestU32(frame + 4, node);
    // Enters the frame serialiser in mid-routine. The stack must hold the saved registers in the
    // order edi, esi, ebx from esp upwards, and [ebp-0x20] must hold the offset, because the code
    // after the entry takes them from there.
    auto enter = [&](uint32_t entry, uint32_t offset) {
        uint32_t archive = MakeArchive(false, true);
        PrepareCall({archive});
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, ctx.ebp);
        ctx.ebp = ctx.esp;
        WriteGuestU32(ctx.ebp - 4, 0);
        WriteGuestU32(ctx.ebp - 0xc, ReadGuestU32(kpcr));
        WriteGuestU32(ctx.ebp - 0x20, offset);
        ctx.esp = ctx.ebp - 0x28 - 12;
        WriteGuestU32(ctx.esp + 8, kSentinelEbx);
        WriteGuestU32(ctx.esp + 4, kSentinelEsi);
        WriteGuestU32(ctx.esp, kSentinelEdi);
        ctx.esi = object;
        ctx.edi = frame;
        ctx.ebx = archive;
        ctx.eax = node;
        LookupGuestFunction(entry)(&ctx);
        // The value came back from the stack slot filled above, so the routine left through its
        // normal exit with the frame laid out correctly.
        EXPECT_EQ(ctx.esi, kSentinelEsi);
    };
    WriteGuestU32(frame + 12, code + 3);
    // The offset passed in is 0, yet 3 is written. This entry therefore works out the offset
    // itself from the code pointer.
    enter(kSerializeFrame3920d, 0);
    EXPECT_EQ(archive_bytes.back(), 3u);
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 3);
    // This entry lies after the offset was worked out, so the one passed in is reported as it is
    // and the code pointer is cleared.
    enter(kSerializeFrame39265, 0xfffffff0);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[3], 0xfffffff0u);
    EXPECT_EQ(ReadGuestU32(frame + 12), 0u);
}

// The name funclets that also name the object: the routine's text, the full name of
// the object kept at [ebp-0x1c], then the rethrow, whose call ends inside the funclet's
// bytes (the text serialiser's before the entry at 0x37fb3 that follows its funclets).
TEST_F(SerialisationTest, NameFuncletsNameTheObjectAndRethrowFromTheirOwnBytes) {
    struct Funclet {
        uint32_t entry, text, end;
    } funclets[] = {{0x37128, 0x2335d0, 0x37160}, {0x37f84, 0x233b18, kCompactIndex37fb3}, {0x37238, 0x2335f8, 0x37270}};
    for (const Funclet& f : funclets) {
        SCOPED_TRACE(f.entry);
        history.clear();
        const uint32_t frame = kStackTop - 0x200, kept = AllocData(64);
        WriteGuestU32(frame - 0x1c, kept);
        const GuestThrowReachedHost t = EnterUntilThrow(f.entry, frame, frame - 0x40);
        // A rethrow passes no object, which is how it differs from a newly thrown text.
        EXPECT_EQ(t.object, 0u);
        EXPECT_GT(t.return_address, f.entry);
        // The end itself is allowed: when the call is a funclet's last instruction, its return
        // address is the first byte behind the funclet.
        EXPECT_LE(t.return_address, f.end);
        ExpectLines(history, {{0x229994, f.text}, {0x22a69c, kept + 0x100}});
    }
}

// The other guard funclets: each rethrow passes the text caught at [ebp-0x18] on as a
// thrown text; each plain name funclet appends its own routine's text alone.
TEST_F(SerialisationTest, PlainGuardFuncletsPassTextsOnAndNameTheirRoutine) {
    const uint32_t frame = kStackTop - 0x200;
    for (uint32_t entry : {0x37114u, 0x37f70u, 0x38197u, 0x38214u, 0x385d0u, 0x37224u, 0x392f8u}) {
        SCOPED_TRACE(entry);
        // The text differs for each entry, for example 0x7e577114 for 0x37114, so a word left over
        // from the round before cannot pass.
        WriteGuestU32(frame - 0x18, 0x7e570000 + (entry & 0xffff));
        const GuestThrowReachedHost t = EnterUntilThrow(entry, frame, frame - 0x40);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(ReadGuestU32(t.object), 0x7e570000 + (entry & 0xffff));
    }
    const std::pair<uint32_t, uint32_t> named[] = {
        {0x381ab, 0x233b48}, {0x38228, 0x233b90}, {0x385e4, 0x233c28}, {0x3930c, 0x233e40}};
    for (auto [entry, text] : named) {
        SCOPED_TRACE(entry);
        history.clear();
        EnterUntilThrow(entry, frame, frame - 0x40);
        ExpectLines(history, {{0x229994, text}});
    }
}

}  // namespace
