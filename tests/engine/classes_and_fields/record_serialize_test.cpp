// Serialisation of function, state and class records and of arrays of object-reference
// entries, as round trips through a memory archive at the file versions that change them.
#include <gtest/gtest.h>

#include "engine/memory/guard_pair_check.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Runs the guest serialisers against records laid out by hand in guest memory, with many of the
// routines they call replaced by fakes that log the call or move raw bytes. A round trip saves a
// record into archive_bytes, rewinds, loads a second record from the same bytes and compares
// fields. Both directions share that one vector and one read position, so a test that saves again
// for a new case clears the bytes and rewinds before loading. The file versions stored in the
// archive decide which fields travel and which the loader rebuilds. The last two tests drive
// exceptions through the guards and catch funclets instead, and compare the lines that each level
// logs.
constexpr uint32_t kPropertyClassGlobal = 0x385164, kRootGlobal = 0x3850bc, kFile = 0x22a650;

// The fakes capture this fixture and read its members when they are called, not when they are
// installed. A test can therefore change instance_size or clear a log between two guest calls
// without installing anything again.
struct RecordSerializeTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteGuestU32(0x296194, 0x2e0e0e0);
        Fake(0x2f910, Recorder(4, &logs));
        Fake(0x36fe0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        // The compact index as four plain bytes through slot 1.
        Fake(0x37fc0, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The value is logged after the transfer, so a load records the number just read
                 // from the bytes and a save records the number written. Logging first would
                 // record whatever the destination held before a load.
                 Transfer(a[0], a[1], 4);
                 compact.push_back(ReadGuestU32(a[1]));
                 (void)c;
                 return 0u;
             }));
        property_class = AllocData(64);
        // The walk up the class chain follows +40, so a zero here makes this class a root and
        // stops the walk.
        WriteGuestU32(property_class + 40, 0);  // the class chains end here
        WriteGuestU32(kPropertyClassGlobal, property_class);
        other_class = AllocData(64);
        WriteGuestU32(other_class + 40, 0);
        vtable = AllocData(40 * 4);
        auto recorder = [this](int slot, int args) {
            // Each log row is the slot number, the object in ecx, then the stack arguments in
            // order. A plain write of the default block, for example, appears as {29, class,
            // archive, block}.
            return FakeAt(Stdcall(args, [this, slot](GuestContext* c, const std::vector<uint32_t>& a) {
                std::vector<uint32_t> v{static_cast<uint32_t>(slot), c->ecx};
                v.insert(v.end(), a.begin(), a.end());
                slots.push_back(v);
                // Slot 26 is how the serialiser learns the instance size. The other slots return
                // 0.
                return slot == 26 ? instance_size : 0u;
            }));
        };
        WriteGuestU32(vtable + 26 * 4, recorder(26, 0));
        WriteGuestU32(vtable + 28 * 4, recorder(28, 2));
        WriteGuestU32(vtable + 29 * 4, recorder(29, 2));
        WriteGuestU32(vtable + 30 * 4, recorder(30, 3));
        for (uint32_t a : {0x37660u, 0x3dc70u, 0x39ce0u}) {
            // The callee removes its own stack arguments in this convention, so each fake must
            // declare the exact count or the caller's stack pointer is wrong after the call.
            const int args = a == 0x37660 ? 1 : a == 0x3dc70 ? 3 : 2;
            Fake(a, Stdcall(args, [this, a](GuestContext* c, const std::vector<uint32_t>&) {
                     slots.push_back({a, c->ecx});
                     return 0u;
                 }));
        }
    }
    // The loading flag at +16 is tested before the saving flag at +20. With neither set nothing
    // moves, which is what a measuring archive needs. The checked at() throws when a load asks for
    // more bytes than were saved, so an over-read cannot pass unnoticed.
    void Transfer(uint32_t archive, uint32_t address, uint32_t length) {
        if (ReadGuestU32(archive + 16)) {
            for (uint32_t i = 0; i < length; ++i) WriteGuestU8(address + i, archive_bytes.at(archive_read_position++));
        } else if (ReadGuestU32(archive + 20)) {
            for (uint32_t i = 0; i < length; ++i) archive_bytes.push_back(ReadGuestU8(address + i));
        }
    }
    // An archive of the given file version and second version whose object and name
    // references (slots 6 and 7) move four bytes.
    uint32_t Archive(bool loading, bool saving, uint32_t version, uint32_t second = 25) {
        // The two flags make the index: 0 measures, 1 saves, 2 loads. An archive is built once per
        // mode and reused, so later calls in a test return the same guest address and only the
        // versions change. A second call with other versions also changes the archive returned
        // earlier for that mode.
        uint32_t& a = archives[loading * 2 + saving];
        if (a == 0) {
            a = MakeArchive(loading, saving);
            uint32_t vt = ReadGuestU32(a);
            for (int slot : {6, 7})
                WriteGuestU32(vt + 4 * slot, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& v) {
                                  Transfer(c->ecx, v[0], 4);
                                  return c->ecx;
                              })));
        }
        WriteGuestU32(a + 4, version);
        WriteGuestU32(a + 12, second);
        return a;
    }
    uint32_t archives[4] = {};
    // Builds a record that shares the fixture's vtable. The size must cover the fields of the
    // level being serialised: 112 bytes for a structure, 132 for a function, 1160 for a state,
    // 1280 for a class.
    uint32_t Record(uint32_t size) {
        uint32_t r = AllocData(size);
        WriteGuestU32(r, vtable);
        WriteGuestU32(r + 28, 0);                                        // no object flags
        for (uint32_t k = 40; k < size; k += 4) WriteGuestU32(r + k, 0);  // its fields zeroed, as constructed
        WriteGuestU32(r + 68, 0x6868);
        return r;
    }
    // Lays out the fields that the parameter scan depends on: class at +36, array dimension at
    // +52, element size at +56, flags at +60 and offset at +72. Passing false for is_property
    // gives the child a class outside the property chain, whatever its flags say.
    uint32_t Property(uint32_t flags, uint32_t dimension, uint32_t size, uint32_t offset, bool is_property = true) {
        uint32_t p = AllocData(100);
        for (uint32_t k = 40; k < 100; k += 4) WriteGuestU32(p + k, 0);
        WriteWords(p + 36, {is_property ? property_class : other_class});
        WriteWords(p + 52, {dimension, size, flags});
        WriteGuestU32(p + 72, offset);
        return p;
    }
    // Links children as the guest walks them: the owner's first child is at +56 and each child's
    // successor at +44. An empty list just writes 0 at +56.
    void Chain(uint32_t owner, std::initializer_list<uint32_t> fields) {
        uint32_t at = owner + 56;
        for (uint32_t f : fields) {
            WriteGuestU32(at, f);
            at = f + 44;
        }
        WriteGuestU32(at, 0);  // the chain's end
    }
    void Rewind() { archive_read_position = 0; }
    uint32_t vtable = 0, property_class = 0, other_class = 0, instance_size = 0x30;
    std::vector<std::vector<uint32_t>> slots;
    std::vector<uint32_t> compact;
    std::vector<RecordedCall> logs;
};

// Saves a function record at versions on both sides of the format change at 64 and checks that
// loading derives the parameter count, parameter size and return offset from the children, whether
// or not the file carried them.
TEST_F(RecordSerializeTest, FunctionRoundTripsRecomputeParameters) {
    for (uint32_t version : {61u, 62u, 63u, 64u}) {
        archive_bytes.clear();
        Rewind();
        uint32_t f = Record(132);
        WriteGuestU32(f + 112, 0x441);         // flag 0x40: +118 travels too
        WriteGuestU16(f + 116, 0x0abc);
        WriteGuestU16(f + 118, 0x1180);
        WriteGuestU8(f + 120, 0x5c);
        // The values at +121, +122 and +124 are deliberately unlike the results expected after
        // loading. Old packages do carry them, so a loader that kept the stored 0x7e, 0x2222 or
        // 0x2424 would fail the checks below.
        WriteGuestU8(f + 121, 0x7e);
        WriteGuestU16(f + 122, 0x2222);
        WriteGuestU16(f + 124, 0x2424);
        // Children (the first-child reference travels with the record): a parameter, the
        // return-value parameter, a parameter (the size wraps mod 65536), a non-parameter
        // property, a parameter after it.
        uint32_t p1 = Property(0x80, 2, 4, 0), p2 = Property(0x480, 1, 4, 8), p3 = Property(0x80, 3, 0x6000, 0x10),
                 local = Property(0, 1, 4, 0x7000), p4 = Property(0x80, 1, 4, 0x7004);
        Chain(f, {p1, p2, p3, local, p4});
        CallThiscall(0x17e00, f, {Archive(false, true, version)});
        // Up to version 63 the fields at +122, +121 and +124 travel as well, 2 + 1 + 2 = 5 bytes,
        // making the part after the structure 14 bytes long instead of 9.
        const size_t old_extra = version <= 63 ? 5 : 0;
        EXPECT_EQ(archive_bytes.size(), 32u + 2 + 1 + 4 + 2 + old_extra) << version;
        // After the structure part, in package order: old packages +122, +116, +121, +120,
        // +124, +112, +118; newer ones +116, +120, +112, +118.
        const std::vector<uint8_t> old_order{0x22, 0x22, 0xbc, 0x0a, 0x7e, 0x5c, 0x24, 0x24, 0x41, 0x04, 0, 0, 0x80, 0x11},
            new_order{0xbc, 0x0a, 0x5c, 0x41, 0x04, 0, 0, 0x80, 0x11};
        EXPECT_EQ(std::vector<uint8_t>(archive_bytes.begin() + 32, archive_bytes.end()),
                  version <= 63 ? old_order : new_order)
            << version;
        // The loaded record receives the raw guest address of the first child, so it shares the
        // children of the saved one and the scan walks the same chain.
        uint32_t g = Record(132);
        Rewind();
        CallThiscall(0x17e00, g, {Archive(true, false, version)});
        EXPECT_EQ(archive_read_position, archive_bytes.size());
        EXPECT_EQ(ReadGuestU32(g + 112), 0x441u);
        EXPECT_EQ(ReadGuestU16(g + 116), 0x0abcu);
        EXPECT_EQ(ReadGuestU16(g + 118), 0x1180u);
        EXPECT_EQ(ReadGuestU8(g + 120), 0x5cu);
        // Counts p1, p2 and p3. The scan ends at the first property without flag 0x80, so p4 is
        // not counted although it is a parameter.
        EXPECT_EQ(ReadGuestU8(g + 121), 3u);
        // The size is the end of the last counted parameter, p3: 0x6000 * 3 + 0x10 = 0x12010,
        // which a 16-bit field keeps as 0x2010.
        EXPECT_EQ(ReadGuestU16(g + 122), (0x6000u * 3 + 0x10) & 0xFFFF);
        // This is the offset of p2, the child whose flags include 0x400 as well as 0x80.
        EXPECT_EQ(ReadGuestU16(g + 124), 8u);
    }
    // No parameters, or a first child that is no property: 0, 0, 0xFFFF.
    for (bool first_is_field : {false, true}) {
        uint32_t f = Record(132);
        // The leading child has the parameter flag but is not a property, so the scan must stop
        // there and never reach the real parameter behind it. In the other case the chain stays
        // empty, because Record leaves +56 at zero.
        if (first_is_field) Chain(f, {Property(0x80, 1, 4, 0, false), Property(0x80, 1, 4, 0)});
        archive_bytes.clear();
        CallThiscall(0x17e00, f, {Archive(false, true, 64)});
        uint32_t g = Record(132);
        // A nonzero count is planted so that the 0 expected below proves that the loader writes
        // the field even when there are no parameters.
        WriteGuestU8(g + 121, 9);
        Rewind();
        CallThiscall(0x17e00, g, {Archive(true, false, 64)});
        EXPECT_EQ(ReadGuestU8(g + 121), 0u);
        EXPECT_EQ(ReadGuestU16(g + 122), 0u);
        EXPECT_EQ(ReadGuestU16(g + 124), 0xFFFFu);
    }
}

// Checks the byte order exactly, since the 16-bit field at +132 is written before the 32-bit one
// at +128. A round trip alone could not show a swap made in both directions.
TEST_F(RecordSerializeTest, StateRoundTrip) {
    uint32_t s = Record(1160);
    WriteWords(s + 112, {0x11223344, 0x55667788, 0x99aabbcc, 0xddeeff00, 0x80000002});
    WriteGuestU16(s + 132, 0x1324);
    CallThiscall(0x17a10, s, {Archive(false, true, 64)});
    // After the structure part: +112 (8 bytes), +120 (8), +132 (2), +128 (4).
    EXPECT_EQ(std::vector<uint8_t>(archive_bytes.begin() + 32, archive_bytes.end()),
              (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xcc, 0xbb, 0xaa, 0x99, 0x00,
                                    0xff, 0xee, 0xdd, 0x24, 0x13, 0x02, 0x00, 0x00, 0x80}));
    uint32_t t = Record(1160);
    CallThiscall(0x17a10, t, {Archive(true, false, 64)});
    EXPECT_EQ(ReadWords(t + 112, 5), ReadWords(s + 112, 5));
    EXPECT_EQ(ReadGuestU16(t + 132), 0x1324u);
    EXPECT_EQ(archive_read_position, archive_bytes.size());
}

TEST_F(RecordSerializeTest, RefEntryArraysRoundTrip) {
    // The array header is data, count and max: three entries used out of room for five. An entry
    // is 12 bytes, so the nine words filled below cover exactly the three used entries.
    uint32_t a = MakeArray(0, 3, 5);
    CallThiscall(0x30330, a, {12});
    for (uint32_t i = 0; i < 9; ++i) WriteGuestU32(ReadGuestU32(a) + 4 * i, 0xe0100 + i);
    uint32_t save = Archive(false, true, 64);
    EXPECT_EQ(CallCdecl(0x181e0, {save, a}), save);
    EXPECT_EQ(compact, (std::vector<uint32_t>{3}));
    EXPECT_EQ(archive_bytes.size(), 4u + 3 * 12);
    // The target starts larger than the saved array, with seven entries, so the load has to shrink
    // both count and max to 3 and not merely overwrite the first entries.
    uint32_t b = MakeArray(0, 7, 7);
    CallThiscall(0x30330, b, {12});
    uint32_t load = Archive(true, false, 64);
    EXPECT_EQ(CallCdecl(0x181e0, {load, b}), load);
    EXPECT_EQ(ReadGuestU32(b + 4), 3u);
    EXPECT_EQ(ReadGuestU32(b + 8), 3u);
    EXPECT_EQ(ReadWords(ReadGuestU32(b), 9), ReadWords(ReadGuestU32(a), 9));
    // The byte counts go first, as twelve times count and max.
    EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{36, 60}, {84, 84}}));
}

TEST_F(RecordSerializeTest, ClassRoundTripsByVersion) {
    Fake(0x39c20, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x3ee000u; }));
    Fake(0x37340, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Fake(0x33280, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {
             // Returns 0x914 only for the expected text and mode. Any other arguments leave 0xbad,
             // which then shows up in the check of +1188 for old versions.
             WriteGuestU32(c->ecx, a[0] == 0x229914 && a[1] == 1 ? 0x914u : 0xbadu);
             return c->ecx;
         }));
    for (uint32_t version : {61u, 62u, 63u, 64u}) {
        for (uint32_t second : {11u, 12u}) {
            archive_bytes.clear();
            Rewind();
            slots.clear();
            WriteGuestU32(kRootGlobal, 0);
            uint32_t parent = Record(1280);
            uint32_t c = Record(1280);
            WriteGuestU32(c + 40, parent);
            // Distinct values make a misplaced field visible. The words land at +1160 to +1188,
            // with a zero at +1164, a field that loading is also expected to leave at 0.
            WriteWords(c + 1160, {0x11600, 0, 0xa1, 0xa2, 0xa3, 0xa4, 0x1184, 0x1188});
            WriteWords(c + 1272, {0x12720, 0x12760});
            WriteWords(c + 1240, {0, 0, 0});
            // The count of the default block at +1240 has to equal the size that slot 26 reports,
            // otherwise the save raises an assertion. The block address 0xdef0 is only a marker,
            // as the fakes pass it along without reading it.
            WriteGuestU32(c + 1244, instance_size);
            WriteGuestU32(c + 1240, 0xdef0);
            const uint32_t save = Archive(false, true, version, second);
            CallThiscall(0x183b0, c, {save});
            ASSERT_FALSE(slots.empty());
            // Saving ends with the tagged form, slot 30, which also receives the parent. The
            // measuring path uses slot 29 and gets no parent.
            EXPECT_EQ(slots.back(), (std::vector<uint32_t>{30, c, save, 0xdef0, parent}));
            if (version >= 62 && second >= 12) {   // the class part, in package order
                auto le = [](std::initializer_list<uint32_t> words) {
                    std::vector<uint8_t> b;
                    for (uint32_t w : words)
                        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
                    return b;
                };
                // Eleven words of four bytes make the 44 bytes compared from the end, so whatever
                // the earlier levels wrote does not matter here.
                ASSERT_GE(archive_bytes.size(), 44u);
                EXPECT_EQ(std::vector<uint8_t>(archive_bytes.end() - 44, archive_bytes.end()),
                          le({0x11600, 0xa1, 0xa2, 0xa3, 0xa4, 0, 0, 0x1184, 0x1188, 0x12720, 0x12760}))
                    << version;
            }

            slots.clear();
            uint32_t d = Record(1280);
            WriteGuestU32(d + 40, parent);
            // Stale values are planted in the fields at +1272, +1276 and +1164. When the second
            // version is below 12 the first two are not in the file, and the loader must clear
            // them rather than leave 0x5555 and 0x6666.
            WriteWords(d + 1272, {0x5555, 0x6666});
            WriteGuestU32(d + 1164, 0x77);
            uint32_t load = Archive(true, false, version, second);
            CallThiscall(0x183b0, d, {load});
            EXPECT_EQ(archive_read_position, archive_bytes.size()) << version;
            EXPECT_EQ(ReadGuestU32(d + 1160), 0x11600u);
            EXPECT_EQ(ReadWords(d + 1168, 4), (std::vector<uint32_t>{0xa1, 0xa2, 0xa3, 0xa4}));
            // Files up to version 61 do not supply the words at +1184 and +1188, so the loader
            // takes them from the two faked lookups and also sets flags 0x80004. From version 62
            // the saved words are used and the flags stay 0.
            EXPECT_EQ(ReadGuestU32(d + 28), version <= 61 ? 0x80004u : 0u);
            EXPECT_EQ(ReadGuestU32(d + 1184), version <= 61 ? 0x3ee000u : 0x1184u);
            EXPECT_EQ(ReadGuestU32(d + 1188), version <= 61 ? 0x914u : 0x1188u);
            if (second >= 12) {
                EXPECT_EQ(ReadWords(d + 1272, 2), (std::vector<uint32_t>{0x12720, 0x12760}));
            } else {
                EXPECT_EQ(ReadWords(d + 1272, 2), (std::vector<uint32_t>{0, 0}));
            }
            EXPECT_EQ(ReadGuestU32(d + 1164), 0u);
            EXPECT_EQ(ReadGuestU32(d + 1244), instance_size);
            // The loader allocates this block itself, so its address is not known beforehand and
            // is read back for the comparison.
            const uint32_t def = ReadGuestU32(d + 1240);
            // The default object: built from the parent's, read tagged, configured, localised.
            std::vector<std::vector<uint32_t>> after;
            // The size query and the slot 28 calls are dropped, so the comparison fixes the order
            // of the remaining steps only.
            for (const auto& s : slots)
                if (s[0] != 26 && s[0] != 28) after.push_back(s);
            EXPECT_EQ(after, (std::vector<std::vector<uint32_t>>{
                                 {0x37660, def}, {30, d, load, def, parent}, {0x3dc70, def}, {0x39ce0, def}}));
            EXPECT_TRUE(asserts.empty());
        }
    }
}

TEST_F(RecordSerializeTest, ClassDefaultsAssertionsAndMeasuring) {
    // A parent that cannot be loaded, an instance size below the header.
    uint32_t parent = Record(1280);
    // This flag on the parent makes loading the child assert. The save just below, under the same
    // parent, is expected to raise nothing, so the check belongs to loading.
    WriteGuestU32(parent + 28, 0x200);
    uint32_t c = Record(1280);
    WriteGuestU32(c + 40, parent);
    WriteGuestU32(c + 1244, instance_size);
    CallThiscall(0x183b0, c, {Archive(false, true, 64)});
    EXPECT_TRUE(asserts.empty());
    uint32_t d = Record(1280);
    WriteGuestU32(d + 40, parent);
    // One byte less than the 40-byte header. The fake for slot 26 returns the new value on its
    // next call.
    instance_size = 39;
    CallThiscall(0x183b0, d, {Archive(true, false, 64)});
    // Only the first two assertions are compared, because loading continues past them with an
    // undersized instance and may raise more.
    ASSERT_GE(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22b2c4, kFile, 1071}));
    EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0x22b284, kFile, 1072}));
    // An instance of exactly the 40-byte header, under a parent that can be loaded: no
    // assertion.
    asserts.clear();
    instance_size = 40;
    WriteGuestU32(parent + 28, 0);
    // The bytes saved from c are read a second time, so the position must return to the start.
    Rewind();
    uint32_t e = Record(1280);
    WriteGuestU32(e + 40, parent);
    CallThiscall(0x183b0, e, {Archive(true, false, 64)});
    EXPECT_TRUE(asserts.empty());
    // Saving with a block that does not match: line 1085. Measuring: line 1090, then the
    // byte counts and the plain form.
    asserts.clear();
    instance_size = 0x30;
    // The block now claims 0x2c bytes while slot 26 reports 0x30, which is the mismatch the save
    // must report.
    WriteGuestU32(c + 1244, 0x2c);
    CallThiscall(0x183b0, c, {Archive(false, true, 64)});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bfc, kFile, 1085}));
    asserts.clear();
    slots.clear();
    archive_counts.clear();
    // Count and max differ, so the pair checked below shows that both are reported, each in its
    // own place. The count of 0x30 again matches the instance size, hence no assertion.
    WriteWords(c + 1240, {0xdef0, 0x30, 0x40});
    uint32_t measure = Archive(false, false, 64);
    CallThiscall(0x183b0, c, {measure});
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(archive_counts.back(), (std::pair<uint32_t, uint32_t>{0x30, 0x40}));
    EXPECT_EQ(slots.back(), (std::vector<uint32_t>{29, c, measure, 0xdef0}));
    // The measuring branch entered at its own entry: guard open, esi the class, edi the archive.
    slots.clear();
    PrepareCall({measure});
    ctx.esp -= 8;   // the saved esi and edi
    // The lower word is popped first, into edi, and the upper one into esi. Finding 0x51515151 in
    // esi at the end shows that the routine left through its normal exit with the stack balanced.
    WriteGuestU32(ctx.esp, 0xD1D1D1D1);
    WriteGuestU32(ctx.esp + 4, 0x51515151);
    guest::HostGuardEnter(&ctx, 0x22b260);
    ctx.esi = c;
    ctx.edi = measure;
    LookupGuestFunction(0x18650)(&ctx);
    EXPECT_EQ(slots.back(), (std::vector<uint32_t>{29, c, measure, 0xdef0}));
    EXPECT_EQ(ctx.esi, 0x51515151u);
}

// An exception passing the record serialisers: each level adds its text innermost first,
// the structure and class levels the record's full name after it; the entry array's and
// the class teardown's guards add their text alone.
TEST_F(RecordSerializeTest, ExceptionsNameEachLevel) {
    std::vector<RecordedCall> lines;
    Fake(0x302a0, Recorder(4, &lines));
    // The faked full name is the record's address with some bits flipped, so an expected line can
    // be computed from r and shows which record was named.
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx ^ 0x0F000000; }));
    Fake(0x36fe0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuards(c);   // inside the structure level's first step
             return 0u;
         }));
    const uint32_t kStructure = 0x22afb4, kFunction = 0x22b220, kState = 0x22b1b8, kClass = 0x22b260, kFull = 0x22a69c;
    struct Row {
        uint32_t entry, size;
        std::vector<uint32_t> texts;   // the name lines after the structure level's pair
        bool class_full_name;
    } rows[] = {{0x17460, 112, {}, false},
                {0x17e00, 132, {kFunction}, false},
                {0x17a10, 1160, {kState}, false},
                {0x183b0, 1280, {kState, kClass}, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.entry);
        lines.clear();
        archive_bytes.clear();
        uint32_t r = Record(row.size);
        instance_size = 0x30;
        WriteWords(r + 1240, {0, 0x30, 0x30});
        CallThiscall(row.entry, r, {Archive(false, true, 64)});
        // The structure level is innermost for every entry, so its text and the full name open
        // each list. For the class entry the whole list is structure text, full name, state text,
        // class text, full name.
        std::vector<std::vector<uint32_t>> want{{0x229994, kStructure}, {kFull, r ^ 0x0F000000}};
        for (uint32_t t : row.texts) want.push_back({0x229994, t});
        if (row.class_full_name) want.push_back({kFull, r ^ 0x0F000000});
        ExpectLines(lines, want);
    }
    lines.clear();
    // Replaces the compact-index fake from SetUp, so the exception now starts while the entry
    // array transfers its count. An empty array is enough, since the count is handled even then.
    Fake(0x37fc0, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuards(c);
             return 0u;
         }));
    CallCdecl(0x181e0, {Archive(false, true, 64), MakeArray(0, 0, 0)});
    ExpectLines(lines, {{0x229994, 0x22b24c}});
    lines.clear();
    Fake(0x375b0, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuards(c);
             return 0u;
         }));
    Fake(0x3b650, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    uint32_t c = Record(1280);
    WriteWords(c + 1240, {0, 0x30, 0x30});
    // Gives the default block real storage with one-byte elements, 0x30 bytes in all, before the
    // teardown runs on the record.
    CallThiscall(0x30330, c + 1240, {1});
    CallThiscall(0x17d00, c);
    ExpectLines(lines, {{0x229994, 0x22b200}});
}

// The guest catch funclets of the structure, record, purge and property-data routines, as
// the image's exception data enters them: the rethrow of a caught text, and the routine's
// text (then, for some, a second line with the values its frame holds) before the
// exception in flight goes on.
TEST_F(RecordSerializeTest, GuestFuncletPairs) {
    auto enter = [this](uint32_t e, uint32_t ebp, uint32_t esp) { return EnterUntilThrow(e, ebp, esp); };
    // These routines add their text alone. Those that log a second line with values from the frame
    // are covered by the table further down.
    for (GuardPair p : {GuardPair{0x17a90, 0x17aa4, -0x18, -0x14, 0x22b1b8}, GuardPair{0x17f0a, 0x17f1e, -0x18, -0x14, 0x22b220},
                        GuardPair{0x18340, 0x18354, -0x18, -0x14, 0x22b24c}, GuardPair{0x17dc5, 0x17dd9, -0x18, -0x14, 0x22b200},
                        GuardPair{0x177d7, 0x177eb, -0x18, -0x14, 0x22b10c}, GuardPair{0x173d7, 0x173eb, -0x18, -0x14, 0x22ad78}})
        CheckGuardPair(enter, history, p);

    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx ^ 0x0F000000; }));
    const uint32_t names = AllocData(64), entry = AllocData(32), text = entry + 12;
    WriteGuestU32(0x381030, names);
    // Name index 9 resolves through the table to this entry, whose text starts 12 bytes in.
    // Setting the record's +32 to 9 lets a funclet reach the same text from the record.
    WriteGuestU32(names + 4 * 9, entry);
    const uint32_t record = AllocData(64), full = record ^ 0x0F000000;
    WriteGuestU32(record + 32, 9);
    constexpr uint32_t kFrame = 0x03E00100;
    // Each row pairs a routine's two funclets with the frame slots to fill, given as offsets from
    // ebp, and the values its second line must show. A slot may hold a record, whose full name or
    // name text is printed, a name index such as 9, or a plain number such as 0x4242 that is
    // printed as it is.
    struct Row {
        uint32_t rethrow, unwind, name, format;
        std::vector<std::pair<int32_t, uint32_t>> frame;
        std::vector<uint32_t> second;   // the second line after its format
    } rows[] = {{0x175a7, 0x175bb, 0x22afb4, 0x22a69c, {{-0x1c, record}}, {full}},
                {0x186eb, 0x186ff, 0x22b260, 0x22a69c, {{-0x1c, record}}, {full}},
                {0x179ac, 0x179c0, 0x22b060, 0x22a69c, {{-0x1c, record}}, {full}},
                {0x17cb0, 0x17cc4, 0x22b1dc, 0x22a69c, {{-0x1c, record}}, {text}},
                {0x17851, 0x17865, 0x22b0ec, 0x22b0d4, {{-0x20, record}}, {text}},
                {0x17913, 0x17927, 0x22b0b4, 0x22b094, {{-0x20, record}, {-0x24, 0x4242}}, {text, 0x4242}},
                {0x1728e, 0x172a2, 0x22ada8, 0x22ad90, {{-0x20, 0x5151}}, {0x5151}},
                {0x17406, 0x1741a, 0x22ad30, 0x22ad18, {{-0x24, 9}, {-0x28, 0x4343}}, {text, 0x4343}},
                {0x16eb7, 0x16ecb, 0x22acec, 0x22acd4, {{-0x1c, record}, {-0x20, 9}}, {full, text}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.unwind);
        WriteGuestU32(kFrame - 0x18, 0x00C0FFEE);
        // The stack pointer starts 0x40 below the frame base, beneath the deepest slot used,
        // -0x28, so that pushes made by the funclet cannot overwrite the planted values.
        GuestThrowReachedHost t = enter(row.rethrow, kFrame, kFrame - 0x40);
        EXPECT_EQ(t.object, kFrame - 0x14);
        // The rethrow funclet copies the caught text from -0x18 to -0x14 and throws the copy, so
        // the thrown object is the address of the second slot.
        EXPECT_EQ(ReadGuestU32(kFrame - 0x14), 0x00C0FFEEu);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        for (auto [slot, value] : row.frame) WriteGuestU32(kFrame + slot, value);
        history.clear();
        t = enter(row.unwind, kFrame, kFrame - 0x40);
        std::vector<uint32_t> second{row.format};
        second.insert(second.end(), row.second.begin(), row.second.end());
        ExpectLines(history, {{0x229994, row.name}, second});
        // A null object marks a rethrow of the exception already in flight, in contrast to the
        // first funclet, which throws an object of its own.
        EXPECT_EQ(t.object, 0u);
    }
}

}  // namespace TW_TEST_FILE_ID
