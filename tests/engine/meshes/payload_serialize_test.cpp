// object52_c's payload serialiser against a recording archive: a payload saved, loaded
// into new records and saved again gives the same stream; the stored counts it cannot
// hold end the load; object72_c's teardown detaches its loader.
#include <algorithm>
#include <cstring>

#include "engine/engine_object/class_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs the guest payload serialiser against a fake archive whose transfer slot copies bytes to or
// from one host vector. A payload built by hand is saved, loaded through the faked constructors
// into new records, and saved again to compare streams. Other tests compare the exact list of
// transfers, or enter the routine partway with a frame laid out by hand and expect the rest of the
// same list. The archive's version and loading words steer both the serialiser and the fake, so
// Mode must run before a call that needs other values. Saves append to the stream, so a test that
// reads it back empties it first.
constexpr uint32_t kSerialize = 0x5fd60, kSerializeBase = 0x36fe0, kByteSize = 0x11b6c0;

// The recorders pile up over calls: Mode resets only sizes and the cursor, so a test clears
// stream, refs, transfers and byte_counts itself before it checks them.
struct PayloadTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        Fake(kSerializeBase, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
        // The result carries the low 16 bits of the set's address, so a test can tell which set
        // was measured: a set at 0x1234 on those bits gives 0x5E71234.
        Fake(kByteSize, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) { return 0x5E70000u | (a[0] & 0xFFFF); }));
        // The record constructors' initial values, and the arrays (zeroed, u16 left as is).
        // The set's constructor writes every word but +4 (-1) as 0; the section's and the
        // batch node's write their counts, arrays, links and indexed records as 0 (the
        // section's +92 as -1, the node's run from +29 as 0xFF), so these two start from
        // zeroes and only the few bytes their constructors keep are zero too.
        Fake(0x11b660, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 if (null_set) return 0u;
                 uint32_t s = AllocData(64);
                 WriteWords(s, {0, 0xFFFFFFFF});
                 for (uint32_t at = 8; at <= 60; at += 4) WriteGuestU32(s + at, 0);
                 return s;
             }));
        Fake(0x11b390, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 if (null_records) return 0u;
                 // The size is what the entry tables need: 255 entries of 36 bytes from +124 end
                 // at 9304, and 135 more from there end at 14164.
                 uint32_t t = AllocZeroedData(14164);
                 WriteWords(t + 92, {0xFFFFFFFF, 0x96969696});
                 WriteWords(t + 112, {10, 0, AllocData(2400)});
                 return t;
             }));
        Fake(0x11b600, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 uint32_t n = AllocZeroedData(176);
                 // These are the 32 bytes of the node's list, +29 to +60. The value 0xFF also lets
                 // a test recognise a node that came from this constructor and was not filled from
                 // the stream.
                 for (uint32_t b = 29; b <= 60; ++b) WriteGuestU8(n + b, 0xFF);
                 return n;
             }));
        // Builds the fake for one array allocator. With a header the count goes in front and the
        // result points past it: element 64, header 4 and count 2 take 132 bytes, hold 2 in the
        // first word and return the address 4 bytes in.
        auto array = [this](uint32_t element, uint32_t header) {
            return Cdecl(1, [this, element, header](GuestContext*, const std::vector<uint32_t>& a) {
                int32_t count = static_cast<int32_t>(a[0]);
                // A count of zero or below gives a null array before null_arrays is looked at, so
                // that flag affects only requests for at least one element.
                if (count <= 0) return 0u;
                if (null_arrays) return 0u;
                uint32_t p = AllocData(count * element + header);
                if (header) WriteGuestU32(p, count);
                return p + header;
            });
        };
        Fake(0x11b3f0, array(2, 0));
        Fake(0x11b410, array(64, 4));
        Fake(0x11b490, array(20, 0));
        Fake(0x11b4b0, array(12, 0));
        Fake(0x11b540, array(12, 0));
        Fake(0x11b5c0, array(4, 0));
        Fake(0x11b7f0, array(36, 0));

        archive = AllocData(24);
        uint32_t vtable = AllocData(64);
        // Word +12 is the version and word +16 the loading flag; Mode rewrites just these two.
        WriteWords(archive, {vtable, 83, 400, 23, 0});
        // The transfer slot takes an address and a length. It logs both before copying, so saves
        // and loads leave comparable records.
        WriteGuestU32(vtable + 4, FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          sizes.push_back(a[1]);
                          transfers.push_back({a[0], a[1]});
                          for (uint32_t i = 0; i < a[1]; ++i) {
                              if (ReadGuestU32(archive + 16)) {
                                  // The checked at() throws when a load reads past the saved
                                  // bytes, so a load that asks for too much cannot go on with
                                  // made-up data.
                                  WriteGuestU8(a[0] + i, stream.at(cursor++));
                              } else {
                                  stream.push_back(ReadGuestU8(a[0] + i));
                              }
                          }
                          return 0u;
                      })));
        WriteGuestU32(vtable + 20, FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          byte_counts.push_back({a[0], a[1]});
                          return 0u;
                      })));
        // The reference slot puts nothing into the stream. It notes the address of the slot and,
        // while loading, stores there whatever loaded_ref chooses for that address.
        WriteGuestU32(vtable + 24, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          refs.push_back(a[0]);
                          if (ReadGuestU32(archive + 16)) WriteGuestU32(a[0], loaded_ref(a[0]));
                          return 0u;
                      })));
    }
    // A test replaces this to hand out particular references; the default loads a null one.
    std::function<uint32_t(uint32_t)> loaded_ref = [](uint32_t) { return 0u; };
    // Sets direction and version for the next call and rewinds the cursor. The stream stays, since
    // a load needs the bytes of the save before it.
    void Mode(bool loading, int32_t version) {
        WriteWords(archive + 12, {static_cast<uint32_t>(version), loading ? 1u : 0u});
        sizes.clear();
        cursor = 0;
    }
    // Writes a counted array as the records hold it: a 16-bit count at count_at and the data
    // pointer 4 bytes on. A count of 0 gives a null pointer. The seed is cut to 16 bits, so
    // callers' larger seeds keep only their low half.
    uint32_t U16Array(uint32_t count_at, uint16_t count, uint16_t seed) {
        WriteGuestU16(count_at, count);
        uint32_t p = count ? AllocData(2 * count) : 0;
        for (uint16_t e = 0; e < count; ++e) WriteGuestU16(p + 2 * e, seed + e);
        WriteGuestU32(count_at + 4, p);
        return p;
    }
    // Fills the whole 176-byte node with distinct words first, then lays the counts and pointers
    // over them. The order matters, because the fill would otherwise destroy the arrays.
    // with_third decides whether the two sub-records, at +76 and +116, have an element in their
    // +20 array.
    uint32_t Node(uint32_t seed, bool with_third) {
        uint32_t n = AllocData(176);
        for (uint32_t w = 0; w < 44; ++w) WriteGuestU32(n + 4 * w, seed + w);
        U16Array(n + 4, 2, seed);
        U16Array(n + 12, 0, 0);
        U16Array(n + 20, 3, seed + 7);
        WriteGuestU8(n + 28, 32);  // the whole list, +29..+60
        for (uint32_t s : {76u, 116u}) {
            U16Array(n + s + 4, 1, seed + s);
            U16Array(n + s + 12, 2, seed + s + 3);
            U16Array(n + s + 20, with_third ? 1 : 0, seed + s + 9);
        }
        // Both links start empty: +168 leads to the next node of the chain and +172 to the first
        // child, or from one child to the next. Payload connects them.
        WriteWords(n + 168, {0, 0});
        return n;
    }
    uint32_t Array(uint32_t words, uint32_t seed) {
        uint32_t p = AllocData(4 * words);
        for (uint32_t w = 0; w < words; ++w) WriteGuestU32(p + 4 * w, seed + w);
        return p;
    }
    // A set of `kind` with two items: two chain nodes (the first with two children), A = 2,
    // B = 2, C = 1, D = 2, E = 1 (kinds 2 and 3), every table word distinct.
    uint32_t Payload(uint32_t kind) {
        uint32_t s = AllocData(64);
        // The set holds its kind at +0, the item count at +24 and the item pointers from +28; 64
        // bytes leave room for nine of them.
        WriteWords(s, {kind, 0xFFFFFFFF, 0, 0, 0, 0, 2});
        for (uint32_t i = 0; i < 2; ++i) {
            // Each item gets its own seed range, 0x10000000 and 0x20000000, so a word stored in
            // the wrong item or table shows up as a different value.
            uint32_t t = AllocData(14164), seed = 0x10000000 * (i + 1);
            for (uint32_t w = 0; w < 14164 / 4; ++w) WriteGuestU32(t + 4 * w, seed + w);
            WriteGuestU32(s + 28 + 4 * i, t);
            uint32_t n0 = Node(seed + 0x1000, false), n1 = Node(seed + 0x2000, false);
            // The 1 at +4 switches on the nine-word arrays for versions above 22; the 2 at +12 is
            // the node count and n0 at +20 heads the chain.
            WriteWords(t, {0, 1, seed + 2, 2, 0, n0});
            WriteGuestU32(n0 + 168, n1);
            // Word +64 is the child count. The first node has two children and the second none, so
            // the child loop is covered both running and empty.
            WriteGuestU32(n0 + 64, 2);
            WriteGuestU32(n1 + 64, 0);
            uint32_t c0 = Node(seed + 0x3000, true), c1 = Node(seed + 0x4000, true);
            WriteGuestU32(n0 + 172, c0);
            WriteGuestU32(c0 + 172, c1);
            // The array sizes follow from A = 2: five, three and nine words per element make 10, 6
            // and 18, and +44 takes one word per element. The array at +48 holds row pointers,
            // filled in below.
            WriteWords(t + 28, {2, Array(10, seed + 0x100), Array(6, seed + 0x200), Array(18, seed + 0x300),
                                Array(2, seed + 0x400), Array(2, 0)});
            const uint32_t list_at_48 = Read(t + 48);
            // A row has one word per node, so its length comes from the node count at +12 and not
            // from A, though both are 2 here.
            WriteWords(list_at_48, {Array(2, seed + 0x500), Array(2, seed + 0x600)});
            // The counts B, C and D stand at +52, +56 and +60, ahead of their arrays. The last
            // three arrays hold row pointers.
            WriteWords(t + 52, {2, 1, 2, Array(10, seed + 0x700), Array(6, seed + 0x800), Array(18, seed + 0x900),
                                Array(2, seed + 0xA00), Array(2, 0), Array(1, 0), Array(2, 0)});
            const uint32_t list_at_80 = Read(t + 80), list_at_84 = Read(t + 84), list_at_88 = Read(t + 88);
            WriteWords(list_at_80, {Array(2, seed + 0xB00), Array(2, seed + 0xC00)});
            // A C or D row holds three words for each B element, so B = 2 makes 6 words.
            WriteWords(list_at_84, {Array(6, seed + 0xD00)});
            WriteWords(list_at_88, {Array(6, seed + 0xE00), Array(6, seed + 0xF00)});
            // Kind 1 gets an E count of 0 because the serialiser asserts on E elements for that
            // kind. The two arrays are there all the same, so a test can raise the count to 1
            // without building anything.
            WriteWords(t + 100, {kind == 1 ? 0u : 1u, Array(3, seed + 0x1100), Array(16, seed + 0x1200)});
        }
        return s;
    }
    uint32_t Read(uint32_t a) { return ReadGuestU32(a); }
    // The set pointer goes at +40; +44 and +48 are the two slots that travel through the archive's
    // reference call.
    uint32_t Object(uint32_t set) {
        uint32_t o = AllocData(52);
        WriteWords(o + 40, {set, 0xAB440044, 0});
        return o;
    }
    uint32_t archive = 0;
    // Each flag makes a faked constructor or allocator return null, to show how a load deals with
    // a creation that fails.
    bool null_set = false, null_records = false, null_arrays = false;
    std::vector<uint8_t> stream;
    size_t cursor = 0;
    std::vector<uint32_t> sizes, refs;
    std::vector<std::pair<uint32_t, uint32_t>> byte_counts;
    std::vector<std::pair<uint32_t, uint32_t>> transfers;  // (address, length) of every raw transfer
};

TEST_F(PayloadTest, SavedPayloadLoadsIntoNewRecordsThatSaveTheSameStream) {
    for (uint32_t kind : {2u, 3u, 1u}) {
        for (int32_t version : {20, 21, 22, 23}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " version " << version);
            stream.clear();
            Mode(false, version);
            uint32_t saved = Object(Payload(kind));
            CallThiscall(kSerialize, saved, {archive});
            std::vector<uint8_t> first = stream;
            std::vector<uint32_t> first_sizes = sizes;
            // The stream begins with the kind, the item count, then (version above 22)
            // item +4, the node count, +92, +96, +8, and the first node's +64, +68, +72, +0.
            std::vector<uint32_t> head(12);
            // Twelve words are copied but only ten or eleven are compared: the kind, the count and
            // eight fields, plus item +4 above version 22. The resize below drops the surplus.
            std::memcpy(head.data(), first.data(), 48);
            uint32_t t = Read(Read(saved + 40) + 28), n0 = Read(t + 20);
            std::vector<uint32_t> want{kind, 2};
            if (version > 22) want.push_back(1);
            for (uint32_t a : {t + 12, t + 92, t + 96, t + 8, n0 + 64, n0 + 68, n0 + 72, n0})
                want.push_back(Read(a));
            head.resize(want.size());
            EXPECT_EQ(head, want);

            uint32_t referenced = AllocData(148);
            WriteGuestU32(referenced + 144, 0x80000001);
            // Bit 2 of the slot's address tells the two references apart: 44 has it and 48 does
            // not, given an object address with that bit clear. So +48 receives the real record
            // and +44 a marker.
            loaded_ref = [referenced](uint32_t address) { return (address & 4) ? 0xC0FFEE00u : referenced; };
            // The bad set pointer shows that a load puts a new set at +40 whatever stood there
            // before.
            uint32_t loaded = Object(0xDEADBEEF);
            Mode(true, version);
            CallThiscall(kSerialize, loaded, {archive});
            EXPECT_EQ(cursor, first.size());
            // Equal lengths in equal order show that the load asks for the same pieces as the
            // save, which the total byte count alone would not.
            EXPECT_EQ(sizes, first_sizes);
            EXPECT_NE(Read(loaded + 40), 0xDEADBEEFu);
            // Loading adds the bit 0x40 to the referenced record's +144 and keeps the other bits:
            // 0x80000001 becomes 0x80000041.
            EXPECT_EQ(Read(referenced + 144), 0x80000041u);

            stream.clear();
            Mode(false, version);
            WriteGuestU32(loaded + 48, 0);
            CallThiscall(kSerialize, loaded, {archive});
            EXPECT_EQ(stream, first);
            // Line 547 only for a kind other than 2 and 3 with E above 0 (none here for kind 1).
            EXPECT_TRUE(asserts.empty());
            // A u16 count of 0 leaves the pointer as constructed; a chain node's
            // sub-records do not carry their +20/+24 array.
            uint32_t ln0 = Read(Read(Read(loaded + 40) + 28) + 20);
            EXPECT_EQ(Read(ln0 + 16), 0u);
            EXPECT_EQ(Read(ln0 + 76 + 24), 0u);
            EXPECT_NE(Read(Read(ln0 + 172) + 76 + 24), 0u);
            // One report each for the save, the load and the second save. Mode does not empty this
            // list, so the loop clears it before the next version.
            ASSERT_EQ(byte_counts.size(), 3u);
            EXPECT_EQ(byte_counts[2].first, byte_counts[2].second);
            EXPECT_EQ(byte_counts[2].first, 0x5E70000u | (Read(loaded + 40) & 0xFFFF));
            byte_counts.clear();
        }
    }
}

TEST_F(PayloadTest, MissingSetSavesOnlyTheReferencesAndNodeCountZeroStillMakesANode) {
    Mode(false, 23);
    uint32_t o = Object(0), referenced = AllocData(148);
    WriteGuestU32(o + 48, referenced);
    WriteGuestU32(referenced + 144, 0x12345600);
    // The slots +44 and +48 are still passed on without a set, so they are the only trace this
    // call should leave.
    refs.clear();
    CallThiscall(kSerialize, o, {archive});
    EXPECT_EQ(ReadGuestU32(referenced + 144), 0x12345600u);  // the 0x40 bit only while loading
    EXPECT_TRUE(stream.empty());
    EXPECT_TRUE(byte_counts.empty());
    EXPECT_EQ(refs, (std::vector<uint32_t>{o + 44, o + 48}));

    // Loading: a set with one item of node count 0 gets its first node anyway.
    // The section as its constructor leaves it (every count and array 0), node count 0.
    uint32_t s = AllocData(64), t = AllocZeroedData(14164);
    WriteWords(s, {2, 0, 0, 0, 0, 0, 1, t});
    // With +4 at 0 and no nodes the saved item describes an empty chain, so a node found after
    // loading was made by the load itself.
    WriteGuestU32(t + 4, 0);
    stream.clear();
    CallThiscall(kSerialize, Object(s), {archive});
    uint32_t loaded = Object(0);
    Mode(true, 23);
    CallThiscall(kSerialize, loaded, {archive});
    uint32_t lt = Read(Read(loaded + 40) + 28);
    EXPECT_EQ(Read(lt + 12), 0u);
    EXPECT_NE(Read(lt + 20), 0u);
    // The 0xFF is what the faked node constructor writes, so the node really came from it and its
    // byte list was left untouched.
    EXPECT_EQ(ReadGuestU8(Read(lt + 20) + 29), 0xFFu);
}

// Loading where the set cannot be created: +40 = 0 ends the payload part, as a missing
// set does; a null +48 reference gets no bit (nothing is written at 0 + 144).
TEST_F(PayloadTest, LoadingWithoutASetReadsOnlyTheReferences) {
    Mode(true, 23);
    null_set = true;
    // A load that set the bit without testing the reference for null would change this word,
    // because 0 + 144 is address 144.
    WriteGuestU32(144, 0x00A0A000);
    const uint32_t o = Object(0xDEADBEEF);
    refs.clear();
    transfers.clear();
    CallThiscall(kSerialize, o, {archive});
    EXPECT_EQ(Read(o + 40), 0u);
    // Not even the kind is read. The stream is empty here too, so any read would throw in the
    // transfer slot.
    EXPECT_TRUE(transfers.empty());
    EXPECT_TRUE(byte_counts.empty());
    EXPECT_EQ(refs, (std::vector<uint32_t>{o + 44, o + 48}));
    EXPECT_EQ(Read(o + 48), 0u);
    EXPECT_EQ(Read(144), 0x00A0A000u);
}

// Kind 3's C and D arrays: the D arrays travel only with the C arrays present (the test of
// +88 lies inside the test of +84); each present array set travels row by row.
TEST_F(PayloadTest, TheDArraysTravelOnlyBesideTheCArrays) {
    struct Case {
        bool c_arrays, d_arrays, c_sent, d_sent;
    };
    for (const Case& c : {Case{true, true, true, true}, Case{true, false, true, false}, Case{false, true, false, false},
                          Case{false, false, false, false}}) {
        SCOPED_TRACE(testing::Message() << "C " << c.c_arrays << " D " << c.d_arrays);
        Mode(false, 23);
        const uint32_t set = Payload(3), t = Read(set + 28);
        // The row addresses are taken before the pointers at +84 and +88 are cleared, since
        // afterwards they could no longer be reached from the section.
        const uint32_t c_row = Read(Read(t + 84)), d_row = Read(Read(t + 88) + 4);
        if (!c.c_arrays) WriteGuestU32(t + 84, 0);
        if (!c.d_arrays) WriteGuestU32(t + 88, 0);
        transfers.clear();
        CallThiscall(kSerialize, Object(set), {archive});
        auto sent = [this](uint32_t a) {
            // The address and the length must both match, so the test looks for the single word
            // itself and not for a larger block that happens to cover it.
            return std::find(transfers.begin(), transfers.end(), std::make_pair(a, 4u)) != transfers.end();
        };
        EXPECT_EQ(sent(c_row + 12), c.c_sent);  // C row 0, element 1
        EXPECT_EQ(sent(d_row + 20), c.d_sent);  // D row 1, element 1, its last word
        EXPECT_TRUE(sent(t + 100));             // the E count follows either way
    }
}

TEST_F(PayloadTest, AssertionOfLine547ForAnESectionOutsideKinds2And3) {
    // Kind 1 with E = 1: line 547 before the E section.
    Mode(false, 23);
    uint32_t s = Payload(1);
    // Both items get an E element, which is why two assertions are expected. The recorded
    // assertion returns, so the save goes on to the second item.
    for (uint32_t i = 0; i < 2; ++i) WriteGuestU32(Read(s + 28 + 4 * i) + 100, 1);
    CallThiscall(kSerialize, Object(s), {archive});
    ASSERT_EQ(asserts.size(), 2u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23ebc0, 0x23eaec, 547}));
}

using PayloadDeathTest = PayloadTest;
TEST_F(PayloadDeathTest, StoredCountsBeyondTheRecordsEndTheLoad) {
    // In this style the child process runs the test again from its start up to the death
    // statement, so the sets built earlier exist there as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One item, no nodes, count A huge but no element arrays to save, nothing else.
    auto bare = [this](uint32_t count_a) {
        // Returns a set with one item whose arrays are all null, so a save writes count_a with no
        // elements behind it.
        uint32_t s = AllocData(64), t = AllocZeroedData(14164);   // as constructed: counts and arrays 0
        WriteWords(s, {1, 0, 0, 0, 0, 0, 1, t});
        WriteGuestU32(t + 28, count_a);
        return s;
    };
    auto save_then_load = [this](uint32_t set) {
        stream.clear();
        // Version 20 leaves out the 390 table entries and the nine-word arrays, which keeps the
        // stream short.
        Mode(false, 20);
        CallThiscall(kSerialize, Object(set), {archive});
        Mode(true, 20);
        CallThiscall(kSerialize, Object(0), {archive});
    };
    // Nine items fill the set's slots: they load back whole.
    const uint32_t full = AllocData(64);
    WriteWords(full, {1, 0, 0, 0, 0, 0, 9});
    for (uint32_t i = 0; i < 9; ++i) WriteGuestU32(full + 28 + 4 * i, AllocZeroedData(14164));
    stream.clear();
    Mode(false, 20);
    CallThiscall(kSerialize, Object(full), {archive});
    Mode(true, 20);
    const uint32_t nine_items = Object(0);
    CallThiscall(kSerialize, nine_items, {archive});
    EXPECT_EQ(cursor, stream.size());
    // The ninth slot is at 28 + 4 * 8 = 60, the last word of the 64-byte set.
    EXPECT_NE(Read(Read(nine_items + 40) + 28 + 4 * 8), 0u);
    // At 20 bytes per element, 0x0CCCCCCD elements need 4,294,967,300 bytes, which as a 32-bit
    // product wraps to 4. The load has to stop on the count and not allocate that tiny array.
    EXPECT_DEATH(save_then_load(bare(0x0CCCCCCD)), "count is too large");
    // The flag is set in the child process only. The parent never runs the statement, so
    // null_records is still false for the checks that follow.
    EXPECT_DEATH(
        {
            null_records = true;
            save_then_load(bare(0));
        },
        "could not be created");
    // The set with count 1 makes the allocator fake reach null_arrays; a count of 0 returns null
    // before that.
    EXPECT_DEATH(
        {
            null_arrays = true;
            save_then_load(bare(0));
            uint32_t s = bare(1);
            WriteGuestU32(Read(s + 28) + 32, 0);
            save_then_load(s);
        },
        "could not be created");
    Mode(false, 23);
    uint32_t nine = Payload(3), ten = Payload(3), long_list = Payload(3), no_ninth = Payload(3);
    WriteGuestU32(ten + 24, 10);
    WriteGuestU8(Read(Read(long_list + 28) + 20) + 28, 33);
    // At version 23 with +4 set, the item needs its nine-word array at +40, so a null pointer
    // there must end the save.
    WriteGuestU32(Read(no_ninth + 28) + 40, 0);
    WriteGuestU8(Read(Read(nine + 28) + 20) + 28, 32);
    CallThiscall(kSerialize, Object(nine), {archive});  // 32 bytes fill the list; a 33rd would reach +61
    EXPECT_DEATH(CallThiscall(kSerialize, Object(ten), {archive}), "more than nine items");
    EXPECT_DEATH(CallThiscall(kSerialize, Object(long_list), {archive}), "byte list is too long");
    EXPECT_DEATH(CallThiscall(kSerialize, Object(no_ninth), {archive}), "nine-word array");
}

// The entry at the item loop's start runs the rest of the body from the frame that the
// routine's start builds: the stream is the whole one without the kind and item count.
TEST_F(PayloadTest, ItemLoopEntryRunsTheRestOfTheBody) {
    Mode(false, 23);
    uint32_t set = Payload(3), o = Object(set);
    CallThiscall(kSerialize, o, {archive});
    std::vector<uint8_t> whole = stream;
    refs.clear();
    stream.clear();
    PrepareCall({archive});
    // The head of the exception chain is kept because the routine's tail takes it back from ebp -
    // 0xc. The frame built here has to hold it for the last check to pass.
    const uint32_t head = ReadGuestU32(kpcr), caller_ebp = ctx.ebp;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, caller_ebp);
    ctx.ebp = ctx.esp;
    WriteGuestU32(ctx.ebp - 0xc, head);
    WriteGuestU32(ctx.ebp - 0x14, o);
    // The stack pointer goes 0x5c bytes below ebp: 0x10 and 0x40 for the guard and the locals, and
    // 12 for three more words.
    ctx.esp = ctx.ebp - 0x10 - 0x40 - 12;
    ctx.esi = archive;
    ctx.edi = set;
    LookupGuestFunction(0x5fddb)(&ctx);
    EXPECT_EQ(stream, std::vector<uint8_t>(whole.begin() + 8, whole.end()));
    EXPECT_EQ(refs, (std::vector<uint32_t>{o + 44, o + 48}));
    EXPECT_EQ(ctx.ebp, caller_ebp);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

// The stored format, written out here transfer by transfer from the payload's layout:
// a save gives exactly these (address, length) transfers in this order, after the kind
// (transferred from a local word). The round trip alone cannot see two steps swapped.
TEST_F(PayloadTest, SaveTransfersTheFieldsInTheStoredOrder) {
    using Transfers = std::vector<std::pair<uint32_t, uint32_t>>;
    // The expected list is built by walking the same guest records the save reads, so a difference
    // lies in order, length or selection and not in the data.
    for (uint32_t kind : {1u, 2u, 3u}) {
        for (int32_t version : {20, 21, 22, 23}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " version " << version);
            Mode(false, version);
            const uint32_t set = Payload(kind), o = Object(set);
            // Item 1: no +72 array (skipped without an assertion) and a single B element;
            // item 0 keeps its own.
            WriteGuestU32(Read(set + 32) + 72, 0);
            // With B at 1, each C and D row must send 3 of its 6 words. This shows that the row
            // length follows the item's own B count.
            WriteGuestU32(Read(set + 32) + 52, 1);
            transfers.clear();
            CallThiscall(kSerialize, o, {archive});

            Transfers want;
            auto t4 = [&want](uint32_t a) { want.push_back({a, 4}); };
            auto words = [&t4](uint32_t a, uint32_t n) {
                for (uint32_t w = 0; w < n; ++w) t4(a + 4 * w);
            };
            // The 16-bit count goes first, then the elements one by one as 2-byte transfers. An
            // array of 3 gives four transfers.
            auto array16 = [&](uint32_t b) {
                want.push_back({b, 2});
                for (uint32_t e = 0; e < ReadGuestU16(b); ++e) want.push_back({Read(b + 4) + 2 * e, 2});
            };
            auto bytes = [&](uint32_t n) {
                want.push_back({n + 28, 1});
                for (uint32_t b = 0; b < ReadGuestU8(n + 28); ++b) want.push_back({n + 29 + b, 1});
            };
            const bool lists = kind == 2 || kind == 3;
            const uint32_t count = Read(set + 24);
            t4(set + 24);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t t = Read(set + 28 + 4 * i);
                // Two conditions must hold for the nine-word elements: a version above 22 and a
                // nonzero word at +4. That word itself is stored only above version 22.
                const bool extended = version > 22 && Read(t + 4) != 0;
                const int32_t nodes = static_cast<int32_t>(Read(t + 12));
                if (version > 22) t4(t + 4);
                for (uint32_t a : {t + 12, t + 92, t + 96, t + 8}) t4(a);
                uint32_t n = Read(t + 20);
                for (int32_t j = 0; j < nodes; ++j) {
                    if (j > 0) n = Read(n + 168);
                    for (uint32_t a : {n + 64, n + 68, n + 72, n}) t4(a);
                    // The array at +20 goes before the one at +12, so the stored order is not the
                    // order in memory.
                    for (uint32_t a : {4u, 20u, 12u}) array16(n + a);
                    bytes(n);
                    // Sub-records of a chain node send two arrays; those of a child, further down,
                    // send the +20 array as well. The two loops cannot be merged.
                    for (uint32_t sub : {n + 76, n + 116}) {
                        t4(sub + 28);
                        t4(sub);
                        array16(sub + 4);
                        array16(sub + 12);
                    }
                    // The walk starts at the node itself, because +172 leads from the node to its
                    // first child and then from child to child. Here n0 leads to c0 and then to
                    // c1.
                    uint32_t child = n;
                    for (int32_t k = 0; k < static_cast<int32_t>(Read(n + 64)); ++k) {
                        child = Read(child + 172);
                        t4(child + 68);
                        t4(child);
                        for (uint32_t a : {4u, 20u, 12u}) array16(child + a);
                        bytes(child);
                        for (uint32_t sub : {child + 76, child + 116}) {
                            t4(sub + 28);
                            t4(sub);
                            for (uint32_t a : {4u, 20u, 12u}) array16(sub + a);
                        }
                    }
                }
                t4(t + 28);
                const int32_t a_count = static_cast<int32_t>(Read(t + 28));
                // The tables go out interleaved: all words of element 0 from each array, then
                // those of element 1. Without both +32 and +36 no element is sent, though the
                // count already was.
                for (int32_t k = 0; k < a_count && Read(t + 32) && Read(t + 36); ++k) {
                    words(Read(t + 32) + 20 * k, 5);
                    words(Read(t + 36) + 12 * k, 3);
                    if (extended) words(Read(t + 40) + 36 * k, 9);
                }
                // This is a second pass over A, after all the elements above. Each step sends one
                // word of +44 and then that element's row, one word per node.
                for (int32_t k = 0; lists && k < a_count; ++k) {
                    t4(Read(t + 44) + 4 * k);
                    for (int32_t e = 0; Read(t + 48) && e < nodes; ++e) t4(Read(Read(t + 48) + 4 * k) + 4 * e);
                }
                if (kind == 3) {
                    t4(t + 52);
                    const int32_t b_count = static_cast<int32_t>(Read(t + 52));
                    for (int32_t k = 0; k < b_count && Read(t + 64) && Read(t + 68); ++k) {
                        words(Read(t + 64) + 20 * k, 5);
                        words(Read(t + 68) + 12 * k, 3);
                        t4(Read(t + 76) + 4 * k);
                        for (int32_t e = 0; e < nodes; ++e) t4(Read(Read(t + 80) + 4 * k) + 4 * e);
                        // A missing array at +72 is passed over silently, unlike the one at +40,
                        // whose absence raises an assertion.
                        if (extended && Read(t + 72)) words(Read(t + 72) + 36 * k, 9);
                    }
                    t4(t + 56);
                    t4(t + 60);
                    for (uint32_t grids : {t + 84, t + 88}) {
                        const int32_t rows = static_cast<int32_t>(Read(grids - 28));  // C at +56, D at +60
                        for (int32_t c = 0; Read(t + 84) && Read(grids) && c < rows; ++c)  // D inside C's test
                            for (int32_t k = 0; k < b_count; ++k) words(Read(Read(grids) + 4 * c) + 12 * k, 3);
                    }
                }
                t4(t + 100);
                t4(t + 24);
                const int32_t e_count = static_cast<int32_t>(Read(t + 100));
                // All three-word E elements go before the first sixteen-word one, so these two
                // arrays are not interleaved as the A arrays are.
                for (int32_t k = 0; k < e_count; ++k) words(Read(t + 104) + 12 * k, 3);
                for (int32_t k = 0; k < e_count; ++k) words(Read(t + 108) + 64 * k, 16);
                for (uint32_t e = 0; version > 20 && e < 255 + 135; ++e) {
                    // The two tables touch: entry 254 is the last from +124, and entry 255 starts
                    // at 124 + 36 * 255 = 9304.
                    const uint32_t entry = e < 255 ? t + 124 + 36 * e : t + 9304 + 36 * (e - 255);
                    // An entry's 36 bytes are four words, four single bytes from +16 and four
                    // words from +20. The bytes and the later words alternate in the stream: +16,
                    // +20, +17, +24 and so on.
                    words(entry, 4);
                    for (uint32_t b = 0; b < 4; ++b) {
                        want.push_back({entry + 16 + b, 1});
                        t4(entry + 20 + 4 * b);
                    }
                }
            }
            ASSERT_FALSE(transfers.empty());
            // The address of this transfer lies in the routine's own frame, so only its length can
            // be checked, and the comparison below starts one later.
            EXPECT_EQ(transfers[0].second, 4u);  // the kind, from the frame's local word
            EXPECT_EQ(Transfers(transfers.begin() + 1, transfers.end()), want);
            EXPECT_TRUE(asserts.empty());
        }
    }
}

// Entries inside the body, each from the frame its comment gives (locals, ebx, the words
// already pushed) in item 1 of a kind-3 set: the transfers from there on are the whole
// save's from that transfer on, and the routine's tail releases the frame.
TEST_F(PayloadTest, EntriesInsideTheBodyRunTheRestFromTheirStep) {
    Mode(false, 23);
    const uint32_t set = Payload(3), o = Object(set);
    transfers.clear();
    CallThiscall(kSerialize, o, {archive});
    const std::vector<std::pair<uint32_t, uint32_t>> whole = transfers;
    // These records belong to item 1, the last one, so after an entry only the rest of this item
    // remains to be sent.
    const uint32_t t = Read(set + 32), n0 = Read(t + 20), c1 = Read(Read(n0 + 172) + 172);
    struct Case {
        uint32_t entry;
        std::vector<std::pair<int32_t, uint32_t>> locals;
        // The value 0xBADBAD stands where the entry takes nothing from ebx. If the code used it as
        // an address, the transfers would no longer match.
        uint32_t ebx;
        // Arguments already pushed for a transfer are listed length first, then address, since a
        // stdcall caller pushes the last argument first.
        std::vector<uint32_t> pushed;  // the words on the stack when entering, first pushed first
        std::pair<uint32_t, uint32_t> first;
    };
    // Entry 3 * 44 + 1 = 133 belongs to the second table; the locals 44 and 1 of the first case
    // give the same position as a group of three and a place in it.
    const uint32_t entry12 = t + 9304 + 36 * (3 * 44 + 1), sub_array = Read(n0 + 116 + 8);
    // These locals hold the item index 1, the item's section, the node index 0 and the current
    // node. The cases add the inner loop's own index or child pointer.
    const std::vector<std::pair<int32_t, uint32_t>> item{{-0x24, 1}, {-0x28, t}, {-0x2c, 0}, {-0x38, n0}};
    auto with = [&item](std::vector<std::pair<int32_t, uint32_t>> more) {
        more.insert(more.begin(), item.begin(), item.end());
        return more;
    };
    const Case cases[] = {
        {0x60c29, with({{-0x34, 44}, {-0x30, 1}}), entry12, {4}, {entry12 + 12, 4}},
        {0x604d2, with({{-0x30, 1}}), 0xBADBAD, {}, {Read(t + 40) + 36, 4}},
        {0x60590, with({{-0x30, 1}}), Read(t + 40) + 36, {}, {Read(t + 40) + 36 + 32, 4}},
        {0x60085, with({{-0x40, 1}, {-0x44, 0}}), sub_array, {2}, {sub_array, 2}},
        {0x60150, with({{-0x3c, c1}, {-0x30, 1}}), 0xBADBAD, {2, c1 + 4}, {c1 + 4, 2}},
        {0x606fb, with({{-0x30, 1}}), Read(t + 64) + 20, {}, {Read(t + 64) + 20, 4}},
        {0x60a90, with({{-0x30, 0}}), Read(t + 104), {}, {Read(t + 104), 4}},
        {0x5fe6d, item, 0xBADBAD, {}, {n0 + 64, 4}},
        {0x60000, item, 0xBADBAD, {}, {n0 + 76 + 28, 4}},
        {0x60005, with({{-0x40, 1}}), 0xBADBAD, {}, {n0 + 116 + 28, 4}},
        {0x60290, with({{-0x3c, c1}, {-0x30, 1}, {-0x40, 1}}), 0xBADBAD, {}, {c1 + 116 + 28, 4}},
        {0x602b1, with({{-0x3c, c1}, {-0x30, 1}, {-0x40, 1}}), 0xBADBAD, {}, {c1 + 116 + 4, 2}},
        {0x60490, with({{-0x30, 1}}), Read(t + 36) + 12, {}, {Read(t + 36) + 12, 4}},
        {0x60671, item, 0xBADBAD, {}, {Read(t + 64), 4}},
        {0x60790, with({{-0x30, 1}}), 0xBADBAD, {}, {Read(t + 76) + 4, 4}},
        {0x60890, with({{-0x30, 1}}), Read(t + 72) + 36, {}, {Read(t + 72) + 36 + 32, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.entry);
        // The search takes the first match, so a case must name a transfer whose address and
        // length occur only once in the full save.
        auto from = std::find(whole.begin(), whole.end(), c.first);
        ASSERT_NE(from, whole.end());
        transfers.clear();
        refs.clear();
        PrepareCall({archive});
        const uint32_t head = ReadGuestU32(kpcr), caller_ebp = ctx.ebp;
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, caller_ebp);
        ctx.ebp = ctx.esp;
        WriteGuestU32(ctx.ebp - 0xc, head);
        WriteGuestU32(ctx.ebp - 0x14, o);
        // The negative slot turns into a large unsigned number and the 32-bit sum wraps round:
        // adding 0xFFFFFFDC is the same as subtracting 0x24.
        for (auto [slot, value] : c.locals) WriteGuestU32(ctx.ebp + static_cast<uint32_t>(slot), value);
        ctx.esp = ctx.ebp - 0x10 - 0x40 - 12;
        for (uint32_t w : c.pushed) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, w);
        }
        ctx.esi = archive;
        ctx.edi = set;
        ctx.ebx = c.ebx;
        LookupGuestFunction(c.entry)(&ctx);
        EXPECT_EQ(transfers, (std::vector<std::pair<uint32_t, uint32_t>>(from, whole.end())));
        EXPECT_EQ(refs, (std::vector<uint32_t>{o + 44, o + 48}));
        EXPECT_EQ(ctx.ebp, caller_ebp);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
    }
}

// Line 399 comes after the five and three words of the element, in place of its nine.
TEST_F(PayloadTest, MissingNineWordArrayAssertsAfterTheFiveAndThreeWords) {
    struct AssertReported {
        std::vector<uint32_t> args;
    };
    // Throwing from the assertion leaves the routine at that very point, so the transfers recorded
    // so far show exactly what came before it.
    Fake(0x31720, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t { throw AssertReported{a}; }));
    Mode(false, 23);
    const uint32_t set = Payload(2), t = Read(set + 28);
    WriteGuestU32(t + 40, 0);
    transfers.clear();
    try {
        CallThiscall(kSerialize, Object(set), {archive});
        ADD_FAILURE() << "no assertion";
    } catch (const AssertReported& r) {
        EXPECT_EQ(r.args, (std::vector<uint32_t>{0x23ec14, 0x23eaec, 399}));
        ASSERT_GE(transfers.size(), 9u);
        // The nine are the A count, five words and three words; the count is checked apart from
        // the other eight.
        std::vector<std::pair<uint32_t, uint32_t>> last(transfers.end() - 9, transfers.end()), want;
        for (uint32_t w = 0; w < 5; ++w) want.push_back({Read(t + 32) + 4 * w, 4});
        for (uint32_t w = 0; w < 3; ++w) want.push_back({Read(t + 36) + 4 * w, 4});
        EXPECT_EQ(std::vector(last.begin() + 1, last.end()), want);
        EXPECT_EQ(last[0], std::make_pair(t + 28, 4u));  // count A, then element 0
    }
    // The thrown exception skipped the routine's tail, which would have taken its guard off the
    // chain. The chain is therefore set back to its end mark by hand.
    WriteGuestU32(kpcr, 0xFFFFFFFF);
}

// The guard funclets of the serialiser (with the object's full name) and of object72_c's
// teardown; and the teardown's entry at the call of object52_c's routine.
TEST_F(PayloadTest, GuardFuncletsAndTheTeardownEntry) {
    constexpr uint32_t kFrame = 0x03E00100;
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return 0x0E000000 | c->ecx; }));
    // Masking keeps the address within 24 bits, so the faked name routine can put 0x0E in the top
    // byte and the object can still be read from the result.
    const uint32_t object = AllocData(72) & 0xFFFFFF;
    WriteGuestU32(kFrame - 0x14, object);
    struct Funclets {
        uint32_t rethrow, unwind, name_text;
        bool full_name;
    };
    for (const Funclets& f : {Funclets{0x60cdf, 0x60cf3, 0x23eb90, true}, Funclets{0x5fd30, 0x5fd44, 0x23eb50, false}}) {
        SCOPED_TRACE(testing::Message() << std::hex << f.rethrow);
        history.clear();
        // The value differs for the two funclets, so a copy left at -0x1c by the first cannot pass
        // for the second's.
        WriteGuestU32(kFrame - 0x18, 0x00C0FFEE + f.rethrow);
        GuestThrowReachedHost t = EnterUntilThrow(f.rethrow, kFrame, kFrame - 0x60);
        EXPECT_EQ(t.object, kFrame - 0x1c);
        EXPECT_EQ(ReadGuestU32(kFrame - 0x1c), 0x00C0FFEE + f.rethrow);
        // The return address equals the unwind funclet's entry: 0x60cdf + 0x14 = 0x60cf3, and
        // 0x5fd30 + 0x14 = 0x5fd44.
        EXPECT_EQ(t.return_address, f.rethrow + 0x14);
        t = EnterUntilThrow(f.unwind, kFrame, kFrame - 0x60);
        ASSERT_EQ(history.size(), f.full_name ? 2u : 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], f.name_text);
        if (f.full_name) {
            EXPECT_EQ(history[1].args[0], 0x22a69cu);
            EXPECT_EQ(history[1].args[1], 0x0E000000 | object);
        }
        // A null object is how the Microsoft C++ runtime is told to throw the current exception
        // again, so the unwind step passes the error on instead of raising a new one.
        EXPECT_EQ(t.object, 0u);
    }

    std::vector<uint32_t> steps;
    Fake(0x3b650, Stdcall(0, [&steps](GuestContext* c, const std::vector<uint32_t>&) {
             steps.push_back(c->ecx);
             return 0u;
         }));
    uint32_t vtable = AllocData(64), attached = AllocData(8), o = AllocData(72);
    WriteWords(attached, {vtable});
    WriteGuestU32(vtable + 60, FakeAt(Stdcall(1, [&steps](GuestContext* c, const std::vector<uint32_t>& a) {
                      steps.push_back(c->ecx);
                      steps.push_back(a[0]);
                      return 0u;
                  })));
    WriteGuestU32(o + 56, attached);
    PrepareCall({});
    // The frame pointer is 8 below the stack top: the saved ebp lies at the frame and the return
    // address above it, and the return removes both.
    const uint32_t frame = kStackTop - 8, old_head = 0x03D0C000;
    // The eleven words run from frame - 0x28 up to the frame itself: saved edi, esi and ebx, two
    // zeroes, the object, the saved stack pointer, the three-word guard and the saved ebp.
    WriteWords(frame - 0x28, {0xD1D1D1D1, 0x51515151, 0xB1B1B1B1, 0, 0, o, frame - 0x28, old_head, 0x19c810, 0,
                              0x0EB9EB90});
    WriteGuestU32(kpcr, frame - 0xc);
    ctx.ebp = frame;
    ctx.esp = frame - 0x28;
    ctx.ecx = o;
    LookupGuestFunction(0x5fd04)(&ctx);
    // The object is handled by the 0x3b650 routine first; only then does the attached object
    // receive the address of the member at +52.
    EXPECT_EQ(steps, (std::vector<uint32_t>{o, attached, o + 52}));
    EXPECT_EQ(ReadGuestU32(kpcr), old_head);
    EXPECT_EQ(std::vector<uint32_t>({ctx.edi, ctx.esi, ctx.ebx, ctx.ebp, ctx.esp}),
              std::vector<uint32_t>({0xD1D1D1D1, 0x51515151, 0xB1B1B1B1, 0x0EB9EB90, kStackTop}));
    // The teardown put the invented old_head back into the chain. It points to no real guard
    // record, so the chain is reset to its end mark.
    WriteGuestU32(kpcr, 0xFFFFFFFF);
}

TEST_F(PayloadTest, Object72TeardownDetachesTheLoaderWhenAttached) {
    std::vector<uint32_t> steps;
    Fake(0x3b650, Stdcall(0, [&steps](GuestContext* c, const std::vector<uint32_t>&) {
             steps.push_back(c->ecx);
             return 0u;
         }));
    uint32_t vtable = AllocData(64), attached = AllocData(8);
    WriteWords(attached, {vtable});
    WriteGuestU32(vtable + 60, FakeAt(Stdcall(1, [&steps](GuestContext* c, const std::vector<uint32_t>& a) {
                      steps.push_back(c->ecx);
                      steps.push_back(a[0]);
                      return 0u;
                  })));
    // With a null word at +56 the teardown must stop after the 0x3b650 call; with an object there
    // it must also call that object's slot at +60.
    for (uint32_t archive_word : {0u, attached}) {
        uint32_t o = AllocData(72);
        WriteGuestU32(o + 56, archive_word);
        steps.clear();
        CallThiscall(0x5fce0, o);
        std::vector<uint32_t> want{o};
        if (archive_word) want.insert(want.end(), {attached, o + 52});
        EXPECT_EQ(steps, want);
    }
}

}  // namespace TW_TEST_FILE_ID
