// Property tags: the tag measured through a counting archive, and its round trip through
// a recording archive checked against the on-archive format written out here.
#include <gtest/gtest.h>

#include <string>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kConstruct = 0x15800, kSerialize = 0x15980;
constexpr uint32_t kBitGlobal = 0x385170, kStructPropGlobal = 0x385194, kNameTable = 0x381030,
                   kTagNameBuffer = 0x2f5a78, kCountingVtable = 0x22a5a0, kSizeJumps = 0x15c38, kSizeIndex = 0x15c5c;
constexpr uint32_t kNameIndex = 0x2b, kStructNameIndex = 0x4d2;

struct PropertyTagsTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // The size dispatch in an order of its own: codes 0x00..0x70 reach their targets
        // through indices that are neither the code nor its rank.
        WriteWords(kSizeJumps, {0x15a9d, 0x15a84, 0x15a28, 0x15a6b, 0x15a31, 0x15a55, 0x15a3a, 0x15a4c, 0x15a43});
        const uint8_t index_of_code[8] = {2, 4, 6, 8, 7, 5, 3, 1};
        for (uint32_t i = 0; i < 0x71; ++i) WriteGuestU8(kSizeIndex + i, i % 16 == 0 ? index_of_code[i / 16] : 0);
        // The counting archive's vtable: only slot 1, the byte counter, is used.
        for (uint32_t s = 0; s < 12; ++s) WriteGuestU32(kCountingVtable + 4 * s, s == 1 ? 0x14bf0 : 0xDEAD0000 + s);
        // Class records of the bit and struct properties (no parents), and a plain class.
        bit_class = AllocData(64);
        struct_class = AllocData(64);
        plain_class = AllocData(64);
        for (uint32_t c : {bit_class, struct_class, plain_class}) WriteGuestU32(c + 40, 0);  // root classes
        WriteGuestU32(kBitGlobal, bit_class);
        WriteGuestU32(kStructPropGlobal, struct_class);
        // Name table: entry k's text at entry + 12.
        uint32_t table = AllocData(0x1000 * 4);
        WriteGuestU32(kNameTable, table);
        for (uint32_t k : {kNameIndex, kStructNameIndex, 7u}) {
            uint32_t e = AllocData(64);
            WriteWideText(e + 12, k == kNameIndex ? u"Health" : u"Other");
            WriteGuestU32(table + 4 * k, e);
        }
        Fake(0x13670, Recorder(2, &name_copies));  // wcs_copy
        // Properties: slot 40 = the type id at +100 (with noise above al), slot 31 = the
        // value serialiser: slot 1 of the archive with (value, the size at +104).
        property_vtable = AllocData(48 * 4);
        WriteGuestU32(property_vtable + 40 * 4, FakeAt(Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                          return 0x5a5a5a00u | ReadGuestU32(c->ecx + 100);
                      })));
        WriteGuestU32(property_vtable + 31 * 4, FakeAt([this](GuestContext* c) {
                          uint32_t archive = ReadGuestU32(c->esp + 4), value = ReadGuestU32(c->esp + 8);
                          uint32_t size = ReadGuestU32(c->ecx + 104);
                          seen_archives.push_back(ReadWords(archive, 14));
                          uint32_t ret = ReadGuestU32(c->esp);
                          c->esp += 12;
                          guest::CallThiscall(c, ret, guest::VirtualTarget(archive, 1), archive, value, size);
                      }));
        value = AllocData(16);
    }
    uint32_t Property(uint32_t cls, uint32_t type, uint32_t size) {
        uint32_t p = AllocData(112);
        WriteWords(p, {property_vtable});
        WriteWords(p + 32, {kNameIndex, cls});
        WriteWords(p + 100, {type, size});
        return p;
    }
    uint32_t Archive(bool loading) {
        uint32_t a = MakeArchive(loading, !loading);
        WriteWords(a + 20, {loading ? 0u : 0x5a000014u, 0, 0x5a00001c});
        return a;
    }
    // The on-archive form: info byte, size bytes, array index bytes (names go through slot 7).
    static std::vector<uint8_t> Expected(uint32_t type, uint32_t size, int32_t index, bool bit) {
        uint32_t code = size == 1 ? 0 : size == 2 ? 0x10 : size == 4 ? 0x20 : size == 12 ? 0x30 : size == 16 ? 0x40
                      : size <= 255 ? 0x50 : size <= 65535 ? 0x60 : 0x70;
        std::vector<uint8_t> out{static_cast<uint8_t>(type | code | (index != 0 || bit ? 0x80 : 0))};
        int size_bytes = code == 0x50 ? 1 : code == 0x60 ? 2 : code == 0x70 ? 4 : 0;
        for (int i = 0; i < size_bytes; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
        if (index != 0 && type != 3) {
            uint32_t v = static_cast<uint32_t>(index);
            if (v < 128) {
                out.push_back(static_cast<uint8_t>(v));
            } else if (v < 16384) {
                out.insert(out.end(), {static_cast<uint8_t>(0x80 | v >> 8), static_cast<uint8_t>(v)});
            } else {
                out.insert(out.end(), {static_cast<uint8_t>(0xC0 | v >> 24), static_cast<uint8_t>(v >> 16),
                                       static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
            }
        }
        return out;
    }
    uint32_t bit_class = 0, struct_class = 0, plain_class = 0, property_vtable = 0, value = 0;
    std::vector<RecordedCall> name_copies;
    std::vector<std::vector<uint32_t>> seen_archives;
};

// Every size code and index width through construct, save and load.
TEST_F(PropertyTagsTest, RoundTripTable) {
    struct Case {
        uint32_t size;
        int32_t index;
    };
    const Case cases[] = {{1, 0},     {2, 5},     {4, 0},       {12, 127},    {16, 128},    {255, 16383},
                          {300, 5},   {65535, 16384}, {65536, 0x12345}, {0, 0},   {256, 0x3fffffff}};
    const uint32_t type = 6;
    uint32_t saver = Archive(false), loader = Archive(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " index " << c.index);
        uint32_t p = Property(plain_class, type, c.size);
        uint32_t tag = AllocData(20);
        seen_archives.clear();
        EXPECT_EQ(CallThiscall(kConstruct, tag, {saver, p, static_cast<uint32_t>(c.index), value}), tag);
        // The counting archive as the value serialiser saw it.
        ASSERT_EQ(seen_archives.size(), 1u);
        EXPECT_EQ(seen_archives[0], (std::vector<uint32_t>{kCountingVtable, 83, 400, 25, 0, 0x5a000014, 0, 0x5a00001c,
                                                           1, 1, 1, 0, 0, saver}));
        std::vector<uint8_t> expected = Expected(type, c.size, c.index, false);
        EXPECT_EQ(ReadGuestU8(tag), type);
        EXPECT_EQ(ReadGuestU8(tag + 1), expected[0]);
        EXPECT_EQ(ReadWords(tag + 4, 4), (std::vector<uint32_t>{kNameIndex, 0, c.size, static_cast<uint32_t>(c.index)}));
        // Save: the name, then the bytes of the format.
        archive_bytes.clear();
        archive_refs.clear();
        name_copies.clear();
        EXPECT_EQ(CallCdecl(kSerialize, {saver, tag}), saver);
        EXPECT_EQ(archive_bytes, expected);
        EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{7, tag + 4}}));
        ASSERT_EQ(name_copies.size(), 1u);
        EXPECT_EQ(name_copies[0].args[0], kTagNameBuffer);
        EXPECT_EQ(ReadWideText(name_copies[0].args[1]), u"Health");
        EXPECT_EQ(name_copies[0].return_address, 0x159deu);
        // Load into a tag that holds other values.
        archive_read_position = 0;
        uint32_t back = AllocData(20);
        WriteWords(back, {0xEEEEEEEE, kNameIndex, 0, 0x8badf00d, 0xBEEF1234});
        EXPECT_EQ(CallCdecl(kSerialize, {loader, back}), loader);
        EXPECT_EQ(archive_read_position, expected.size());
        EXPECT_EQ(ReadGuestU8(back), type);
        EXPECT_EQ(ReadGuestU8(back + 1), expected[0]);
        EXPECT_EQ(ReadWords(back + 12, 2), (std::vector<uint32_t>{c.size, static_cast<uint32_t>(c.index)}));
    }
}

// A bit property carries its bit in the info byte, a measured size of 0 and no index; a
// struct property names its structure after the info byte; a None tag is its name alone.
TEST_F(PropertyTagsTest, BitStructAndNoneTags) {
    uint32_t bit = Property(bit_class, 3, 99);
    WriteWords(bit + 92, {0x00400000});
    WriteWords(value, {0x00400001});
    uint32_t saver = Archive(false);
    uint32_t tag = AllocData(20);
    CallThiscall(kConstruct, tag, {saver, bit, 0, value});
    EXPECT_EQ(ReadGuestU8(tag + 1), 0x80 | 0x50 | 3);
    EXPECT_EQ(ReadGuestU32(tag + 12), 0u);
    archive_bytes.clear();
    CallCdecl(kSerialize, {saver, tag});
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{0xD3, 0}));
    WriteWords(value, {0x00000001});  // bit clear, index 0: no bit 7
    CallThiscall(kConstruct, tag, {saver, bit, 0, value});
    EXPECT_EQ(ReadGuestU8(tag + 1), 0x53);
    // A bit tag read back sets index 0 whatever the tag held.
    uint32_t loader = Archive(true);
    archive_bytes = {0xD3, 0};
    archive_read_position = 0;
    WriteWords(tag + 16, {77});
    CallCdecl(kSerialize, {loader, tag});
    EXPECT_EQ(ReadGuestU32(tag + 16), 0u);
    EXPECT_EQ(archive_read_position, 2u);

    uint32_t structure = AllocData(64);
    WriteWords(structure + 32, {kStructNameIndex});
    uint32_t sp = Property(struct_class, 10, 4);
    WriteWords(sp + 92, {structure});
    CallThiscall(kConstruct, tag, {saver, sp, 0, value});
    EXPECT_EQ(ReadWords(tag + 4, 2), (std::vector<uint32_t>{kNameIndex, kStructNameIndex}));
    archive_bytes.clear();
    archive_refs.clear();
    CallCdecl(kSerialize, {saver, tag});
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{0x2A}));
    EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{7, tag + 4}, {7, tag + 8}}));

    WriteWords(tag, {0x00000aa6, 0, 1, 2, 3});
    archive_bytes.clear();
    archive_refs.clear();
    name_copies.clear();
    EXPECT_EQ(CallCdecl(kSerialize, {saver, tag}), saver);
    EXPECT_TRUE(archive_bytes.empty());
    EXPECT_EQ(archive_refs.size(), 1u);
    EXPECT_TRUE(name_copies.empty());
    EXPECT_EQ(ReadWords(tag, 5), (std::vector<uint32_t>{0x00000aa6, 0, 1, 2, 3}));
}

// A target outside the nine stops at the jump-table failure.
TEST_F(PropertyTagsTest, UnknownSizeTargetFails) {
    WriteGuestU32(kSizeJumps + 4 * 2, 0x15a29);
    uint32_t saver = Archive(false);
    uint32_t tag = AllocData(20);
    WriteWords(tag, {0x00000006, kNameIndex, 0, 1, 0});
    EXPECT_DEATH(CallCdecl(kSerialize, {saver, tag}), "jump table at 00015A18 went to unknown target 00015A29");
}

// Secondary entries, each with the frame its place leaves.
TEST_F(PropertyTagsTest, SecondaryEntries) {
    auto enter = [this](uint32_t entry) { LookupGuestFunction(entry)(&ctx); };
    uint32_t saver = Archive(false);
    uint32_t tag = AllocData(20);
    auto open = [&](uint32_t t) {
        PrepareCall({saver, t});
        guest::GuardFrameEnter(&ctx, 0x199780, 32);
        ctx.esi = t;
        ctx.edi = saver;
        guest::SetTryState(&ctx, 0);
    };
    // 0x159b3: the name call with ebx = tag + 4, then the whole tag.
    WriteWords(tag, {0x00002006, kNameIndex, 0, 4, 0});
    open(tag);
    ctx.ebx = tag + 4;
    archive_bytes.clear();
    enter(0x159b3);
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{0x20}));
    EXPECT_EQ(ctx.esp, kStackTop - 8);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.eax, saver);
    // 0x15a31: size 2, then an index of 200.
    WriteWords(tag, {0x00009006, kNameIndex, 0, 77, 200});
    open(tag);
    archive_bytes.clear();
    enter(0x15a31);
    EXPECT_EQ(ReadGuestU32(tag + 12), 2u);
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{0x80, 200}));
    // 0x15b6b: the last byte of a four-byte index, the first three already in place.
    open(tag);
    WriteGuestU8(ctx.ebp + 15, 0xC1);
    WriteGuestU8(ctx.ebp + 11, 0x02);
    WriteGuestU8(ctx.ebp - 0x12, 0x03);
    WriteGuestU8(ctx.ebp - 0x13, 0x04);
    archive_bytes.clear();
    enter(0x15b6b);
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{0x04}));
    EXPECT_EQ(ReadGuestU32(tag + 16), 0x01020304u);
    // 0x15bb8: the exit with ecx = the saved link.
    open(tag);
    ctx.ecx = ReadGuestU32(ctx.ebp - 0xC);
    enter(0x15bb8);
    EXPECT_EQ(ctx.eax, saver);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    // 0x15805: edx - 1 gets ch added; no -1 is pushed, so every stack operand reads one
    // word higher: the caller's four arguments start at the second.
    uint32_t p = Property(plain_class, 5, 16);
    uint32_t spot = AllocData(4);
    WriteGuestU8(spot, 0x10);
    PrepareCall({0x0BADBAD0, saver, p, 9, value});
    ctx.ecx = tag;
    ctx.edx = spot + 1;
    uint32_t ch = (tag >> 8) & 0xFF;
    enter(0x15805);
    EXPECT_EQ(ReadGuestU8(spot), (0x10 + ch) & 0xFF);
    EXPECT_EQ(ReadGuestU8(tag + 1), 0x80 | 0x40 | 5);
    EXPECT_EQ(ReadWords(tag + 12, 2), (std::vector<uint32_t>{16, 9}));
    // 0x158b5: the counting archive's links and the rest, with the archive's other words set.
    PrepareCall({saver, p, 0, value});
    guest::Push(&ctx, 0xFFFFFFFF);
    guest::Push(&ctx, 0x199768);
    guest::Push(&ctx, ReadGuestU32(kpcr));
    WriteGuestU32(kpcr, ctx.esp);
    ctx.esp -= 56;
    guest::PushArgs(&ctx, kSentinelEdi, kSentinelEsi, kSentinelEbx);
    uint32_t counting = ctx.esp + 12;
    WriteWords(counting, {kCountingVtable, 83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0});
    WriteWords(tag, {0x00000005, kNameIndex, 0, 0, 0});
    ctx.esi = tag;
    ctx.edi = p;
    seen_archives.clear();
    enter(0x158b5);
    ASSERT_EQ(seen_archives.size(), 1u);
    EXPECT_EQ(seen_archives[0][13], saver);
    EXPECT_EQ(seen_archives[0][5], 0x5a000014u);
    EXPECT_EQ(seen_archives[0][7], 0x5a00001cu);
    EXPECT_EQ(ReadGuestU8(tag + 1), 0x40);  // the type bytes were stored before this entry
    EXPECT_EQ(ctx.eax, tag);
    EXPECT_EQ(ctx.esp, kStackTop);
}

}  // namespace
