// The height-grid file's records through a recording archive: the cell's normals at any
// version, the layer record at versions 70 and 71 loading and saving (a negative version is
// old); and the grid section's and the height-grid actor's class links with their parents
// registered or not, before and after the object system is initialised.
#include "recording_archive.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// Guest addresses: the kRecord and kLink values of the code under test are called directly, while
// each kGlobal is a word holding a class record pointer, zero while that class is unregistered.
constexpr uint32_t kRecord24 = 0x102650, kRecord32 = 0x1026b0, kLink252 = 0x102be0;
constexpr uint32_t kGlobal252 = 0x448fb0, kGlobal84C = 0x448c20, kRegister84C = 0xe4280, kLink84C = 0xe2d70;
constexpr uint32_t kLink2944 = 0x104b60, kGlobal2944 = 0x448fb4, kGlobal1080F = 0x447ff0, kRegister1080F = 0x732c0,
                   kLink1080F = 0x74da0;

struct HeightGridRecordsTest : ArchiveFixture {
    void SetUp() override {
        ArchiveFixture::SetUp();
        // Byte offset 24 is the seventh vtable slot, used for the record's reference word. The
        // fake logs kind 6 with the slot's guest address, then moves the four raw bytes without
        // resolving any object. It returns ecx, the archive itself, so calls can be chained. The
        // base SetUp has to run first, because this patches its vtable.
        WriteWords(vtable + 24, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       ops.push_back({6, a[0]});
                       if (loading) {
                           std::memcpy(GuestPtr(a[0]), stream.data() + cursor, 4);
                           cursor += 4;
                       } else {
                           Put32(stream, ReadGuestU32(a[0]));
                       }
                       return c->ecx;
                   }))});
        // Zeroed so that no class pointer left in guest memory makes a class look registered.
        for (uint32_t g : {kGlobal252, kGlobal84C, kGlobal2944, kGlobal1080F}) WriteWords(g, {0});
    }
    // The version is the word at offset 4 of the archive. The tests compare ops, stream and cursor
    // afresh after each call, so they rely on Archive starting a new recording for a save and
    // rewinding for a load.
    uint32_t Versioned(bool load, uint32_t version) {
        const uint32_t ar = Archive(load);
        WriteWords(ar + 4, {version});
        return ar;
    }
};

TEST_F(HeightGridRecordsTest, CellNormalsAtAnyVersion) {
    // Seven words, one more than the record covers; the last shows whether a call runs past the
    // end.
    const uint32_t record = AllocData(28);
    WriteWords(record, {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6});
    for (uint32_t version : {0u, 70u, 71u, 0x80000000u}) {
        const uint32_t ar = Versioned(false, version);
        EXPECT_EQ(CallCdecl(kRecord24, {ar, record}), ar);
        std::vector<ArchiveOp> want;
        for (uint32_t i = 0; i < 6; ++i) want.push_back({1, record + 4 * i, 4});
        EXPECT_EQ(ops, want);
        const std::vector<uint8_t> saved = stream;
        const uint32_t copy = AllocData(28);
        // A sentinel in the seventh word: the load must fill offsets 0 to 20 and leave this one
        // alone.
        WriteWords(copy + 24, {0xEE});
        CallCdecl(kRecord24, {Versioned(true, version), copy});
        EXPECT_EQ(ReadWords(copy, 7), (std::vector<uint32_t>{0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xEE}));
        EXPECT_EQ(cursor, saved.size());
    }
}

// Version 71 on: six words, the texture words kept. Older: four words (the second a
// reference); a load marks the vertex range unknown and clears the texture words, a save
// changes nothing.
TEST_F(HeightGridRecordsTest, LayerRecordByVersion) {
    const std::vector<uint32_t> fields = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7};
    auto fill = [this](uint32_t record) { WriteWords(record, {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7}); };
    // 0x80000047 is 71 with the sign bit set. Read as signed it is below 71 and takes the old
    // layout; an unsigned comparison would wrongly pick the new one.
    for (uint32_t version : {70u, 71u, 0x80000047u}) {
        SCOPED_TRACE(version);
        const bool ranged = version == 71;
        const uint32_t record = AllocData(32);
        fill(record);
        const uint32_t ar = Versioned(false, version);
        EXPECT_EQ(CallCdecl(kRecord32, {ar, record}), ar);
        // Order matters as well as content, since the stream has no field tags. The second word
        // must go through the reference slot (kind 6), not a plain four-byte transfer.
        std::vector<ArchiveOp> want = {{1, record, 4}, {6, record + 4}, {1, record + 8, 4}, {1, record + 12, 4}};
        if (ranged) want.insert(want.end(), {{1, record + 16, 4}, {1, record + 20, 4}});
        EXPECT_EQ(ops, want);
        EXPECT_EQ(ReadWords(record, 8), fields);
        // Six words make 24 bytes, four make 16.
        EXPECT_EQ(stream.size(), ranged ? 24u : 16u);

        const uint32_t copy = AllocData(32);
        // The prefill differs from every expected value, so each word shows whether it was loaded,
        // reset or left alone. In the old layout 5 and 6 must become 0x7FFFFFFF, and 0xE6 and 0xE7
        // must become 0.
        WriteWords(copy, {1, 2, 3, 4, 5, 6, 0xE6, 0xE7});
        CallCdecl(kRecord32, {Versioned(true, version), copy});
        EXPECT_EQ(cursor, stream.size());
        const std::vector<uint32_t> loaded =
            ranged ? std::vector<uint32_t>{0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xE6, 0xE7}
                   : std::vector<uint32_t>{0xD0, 0xD1, 0xD2, 0xD3, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0};
        EXPECT_EQ(ReadWords(copy, 8), loaded);
    }
}

// The file's two class links: the section's to object84_c, the actor's to actor1080_f.
TEST_F(HeightGridRecordsTest, ClassLinks) {
    struct Row {
        uint32_t link, global, parent_global, parent_register, parent_link;
    };
    const uint32_t root = Record(0, 0), meta = Record(0, 0);
    WriteWords(kRootGlobal, {root});
    WriteWords(kMetaclassGlobal, {meta});
    for (const Row& row : {Row{kLink252, kGlobal252, kGlobal84C, kRegister84C, kLink84C},
                           Row{kLink2944, kGlobal2944, kGlobal1080F, kRegister1080F, kLink1080F}}) {
        FakeClass(row.parent_global, row.parent_register, row.parent_link);
        for (bool parent_registered : {false, true}) {
            for (uint32_t objects_initialised : {0u, 1u}) {
                SCOPED_TRACE(testing::Message() << std::hex << row.link << parent_registered << objects_initialised);
                const uint32_t own_class = Record(meta, 0);
                WriteWords(row.global, {own_class});
                const uint32_t parent = parent_registered ? Record(meta, 0) : 0;
                WriteWords(row.parent_global, {parent});
                initialised = objects_initialised;
                calls.clear();
                registered.clear();
                CallCdecl(row.link);
                // Read only after the call: with an unregistered parent the global starts at zero
                // and is filled while the link runs.
                const uint32_t base = ReadGuestU32(row.parent_global);
                ASSERT_NE(base, 0u);
                using Calls = std::vector<std::pair<uint32_t, uint32_t>>;
                // An unregistered parent is registered first, then linked with the pointer that
                // registration produced. A registered one triggers neither call.
                const Calls want =
                    parent_registered ? Calls{} : Calls{{row.parent_register, 0x230498}, {row.parent_link, base}};
                EXPECT_EQ(calls, want);
                // The link writes the parent at offset 40, the root at 1184 and the metaclass at
                // 36 of the class's own record.
                EXPECT_EQ(ReadGuestU32(own_class + 40), base);
                EXPECT_EQ(ReadGuestU32(own_class + 1184), root);
                EXPECT_EQ(ReadGuestU32(own_class + 36), meta);
                // The class is handed on for registration only once the object system is
                // initialised; before that the list stays empty, whatever the parent's state.
                EXPECT_EQ(registered, objects_initialised ? std::vector<uint32_t>{own_class} : std::vector<uint32_t>{});
            }
        }
    }
}

}  // namespace TW_TEST_FILE_ID
