// The serialisers of the sound (object104_e) and of the 84-byte data object (object84_a)
// through a recording archive, against the field orders of their stored form; the
// lazily loaded array's serialiser and the root serialiser are recording fakes.
#include <string>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Checks in which order, at which offsets and under which state of the lazy-load switch two
// serialisers hand their fields to an archive. SetUp replaces routines they call with fakes that
// add one text per call to ops, while archive_refs and archive_counts hold what reaches the
// archive itself. Each table row builds a new object and archive, clears these records, runs the
// serialiser and compares. The last two tests deal with the guard: the name in the error history,
// and the epilogue entered on its own.
constexpr uint32_t kLazySwitch = 0x2c5158;
constexpr uint32_t kSoundSerialize = 0x803f0, kDataSerialize = 0x80590;
// Differs from each word that Object writes, so finding it at +76 shows that it came from the
// loaded array.
constexpr uint32_t kLoadedCount = 0x1F3;

struct SoundSerializeTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // Neither 0 nor 1, so a restored switch can be told from one left on or cleared.
        WriteGuestU32(kLazySwitch, 0x00ABCDEF);
        // Each fake records what it is asked and the lazy-load switch it sees.
        Fake(0x36fe0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Note("base", c->ecx - self, a[0]);
                 return 0u;
             }));
        Fake(0x7ffd0, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Note("lazy", a[1] - self, a[0]);
                 // When the archive is loading, the count goes to +24 of the array. The array
                 // starts at 40, so the count lands at 64 of the object, where the data object
                 // finds its size.
                 if (ReadGuestU32(a[0] + 16) != 0) WriteGuestU32(a[1] + 24, kLoadedCount);
                 return a[0];
             }));
        Fake(0x14a10, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 Note("version", 0, c->ecx);
                 return ReadGuestU32(c->ecx + 12);
             }));
        Fake(0x31a60, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Note("string", a[1] - self, a[0]);
                 return 0u;
             }));
    }
    // Builds texts such as lazy:40:1: the call, the field's offset in the object and the switch in
    // decimal. Subtracting self makes the offsets independent of where the object was allocated,
    // so self must be set before the call.
    void Note(const char* what, uint32_t offset, uint32_t archive_seen) {
        EXPECT_EQ(archive_seen, archive) << what;
        ops.push_back(std::string(what) + ":" + std::to_string(offset) + ":" + std::to_string(ReadGuestU32(kLazySwitch)));
    }
    void Object(uint32_t size) {
        self = AllocData(size);
        // Each word holds 0xC0DE0000 plus its own offset, so a value names its field: 0xC0DE0040
        // is the word at 64.
        for (uint32_t i = 0; i < size; i += 4) WriteGuestU32(self + i, 0xC0DE0000u + i);
    }
    uint32_t self = 0, archive = 0;
    std::vector<std::string> ops;
};

// The string at 92 belongs to the stored form from version 19 on, so the two loading rows differ
// by that call alone. An archive that neither loads nor saves gets the base call, the reference
// and one count.
TEST_F(SoundSerializeTest, SoundStoresItsFieldsInOrder) {
    struct Row {
        const char* name;
        bool loading, saving;
        uint32_t version;
        std::vector<std::string> ops;
    };
    // The switch is 1 (the last number) while the sound serialises.
    const Row rows[] = {
        {"loading, version 18", true, false, 18, {"base:0:1", "lazy:40:1", "version:0:1"}},
        {"loading, version 19", true, false, 19, {"base:0:1", "lazy:40:1", "version:0:1", "string:92:1"}},
        {"saving, version 19", false, true, 19, {"base:0:1", "lazy:40:1", "version:0:1", "string:92:1"}},
        {"counting", false, false, 19, {"base:0:1"}},
    };
    for (const Row& r : rows) {
        Object(104);
        archive = MakeArchive(r.loading, r.saving);
        WriteGuestU32(archive + 12, r.version);
        ops.clear();
        archive_refs.clear();
        archive_counts.clear();
        CallThiscall(kSoundSerialize, self, {archive});
        EXPECT_EQ(ops, r.ops) << r.name;
        EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{7, self + 76}})) << r.name;
        if (r.loading || r.saving) {
            EXPECT_TRUE(archive_counts.empty()) << r.name;
        } else {
            // The counts are the words at 64 and 80. The array's fake does not run in this mode,
            // so 64 still holds its pattern.
            EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{0xC0DE0000u + 64, 0xC0DE0000u + 80}}));
        }
        EXPECT_EQ(ReadGuestU32(kLazySwitch), 0x00ABCDEFu) << r.name;
    }
}

TEST_F(SoundSerializeTest, DataObjectTakesItsSizeWhenLoading) {
    struct Row {
        const char* name;
        bool loading, saving;
        std::vector<std::string> ops;
        uint32_t size;
    };
    // Nothing here changes the switch.
    const std::string s = ":" + std::to_string(0x00ABCDEF);
    const Row rows[] = {
        {"loading", true, false, {"base:0" + s, "lazy:40" + s}, kLoadedCount},
        {"saving", false, true, {"base:0" + s, "lazy:40" + s}, 0xC0DE0000u + 76},
        {"counting", false, false, {"base:0" + s}, 0xC0DE0000u + 76},
    };
    for (const Row& r : rows) {
        // A new object for each row keeps the count stored by loading out of the later rows.
        Object(84);
        archive = MakeArchive(r.loading, r.saving);
        ops.clear();
        archive_refs.clear();
        archive_counts.clear();
        CallThiscall(kDataSerialize, self, {archive});
        EXPECT_EQ(ops, r.ops) << r.name;
        EXPECT_EQ(archive_refs, (std::vector<std::pair<int, uint32_t>>{{7, self + 72}})) << r.name;
        EXPECT_EQ(ReadGuestU32(self + 76), r.size) << r.name;
        if (r.loading || r.saving) {
            EXPECT_TRUE(archive_counts.empty()) << r.name;
        } else {
            EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{0xC0DE0000u + 76, 0xC0DE0000u + 76}}));
        }
    }
}

TEST_F(SoundSerializeTest, SerialisersNameThemselvesInTheErrorHistory) {
    Object(104);
    archive = MakeArchive(true, false);
    Fake(0x36fe0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, 0x36fe0);
             return 0u;
         }));
    ExpectGuardedRoutinesNameThemselves({
        {"object104_e_serialize", 0x244fa4, 0x36fe0, [this] { CallThiscall(kSoundSerialize, self, {archive}); }},
        {"object84_a_serialize", 0x244fc8, 0x36fe0, [this] { CallThiscall(kDataSerialize, self, {archive}); }},
    });
}

// The data object's epilogue entry: esp at its host guard, esi and ebp saved above it.
TEST_F(SoundSerializeTest, DataObjectEpilogueEntryLeavesTheGuardAndReturns) {
    PrepareCall({0x0A0A0A0A});
    // Here esp is as on entry: the return address, then one argument.
    const uint32_t marker_esp = ctx.esp;
    const uint32_t old_head = ReadGuestU32(kpcr);
    ctx.esp -= 8;
    // The saved esi is the lower word; the saved ebp lies above it at marker_esp - 4, where ebp is
    // made to point.
    WriteWords(ctx.esp, {0xE51E5100, 0xEB0EB000});
    ctx.esp -= 20;
    WriteWords(ctx.esp, {old_head, 0x10fe8, 0x244fc8, 0, 0});
    // The guard becomes the chain's head and holds the earlier head in its first word, which the
    // epilogue has to put back.
    WriteGuestU32(kpcr, ctx.esp);
    ctx.ebp = marker_esp - 4;
    LookupGuestFunction(0x8066e)(&ctx);
    EXPECT_EQ(ReadGuestU32(kpcr), old_head);
    // Four bytes for the return address and four for the argument, which the routine pops itself.
    EXPECT_EQ(ctx.esp, marker_esp + 8);
    EXPECT_EQ(ctx.esi, 0xE51E5100u);
    EXPECT_EQ(ctx.ebp, 0xEB0EB000u);
}

}  // namespace TW_TEST_FILE_ID
