// object56_b and its 912-byte element array: both serialisation paths through a recording
// archive, what the change recorder sees, which new elements are cleared, and the life cycle.
#include "engine/height_grid/recording_archive.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kDestroy = 0x93d20, kConstruct = 0x93de0, kSerialize = 0x93e40, kEmpty = 0x93fa0, kAdd = 0x94000,
                   kChecked = 0x94050, kArraySerialize = 0x940e0, kNewItem = 0x94250, kDelete = 0x942a0,
                   kInternalConstruct = 0x94320;
constexpr uint32_t kRecorderGlobal = 0x2c2f04, kElementSerialize = 0xb0a90;

struct Object56BTest : ArchiveFixture {
    struct Seen {
        uint32_t archive, element, first_word;
    };
    void SetUp() override {
        ArchiveFixture::SetUp();
        WriteWords(kRecorderGlobal, {0});
        Fake(0x36fe0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 base_calls.push_back({c->ecx, a[0]});
                 return 0u;
             }));
        Fake(0x36cb0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 order.push_back(0x36cb0);
                 return c->ecx;
             }));
        Fake(0x39020, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 order.push_back(0x39020);
                 return c->ecx;
             }));
        // The element's own serialiser: four bytes of the element through the stream.
        Fake(kElementSerialize, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 seen.push_back({a[0], a[1], ReadGuestU32(a[1])});
                 Move(a[1] + 8, 4);
                 return a[0];
             }));
        WriteText(0x249118, "object56_b file");
    }
    // The shared fixture's archive with its other base fields as a fresh archive holds them:
    // version 0, no pass flag, no error.
    uint32_t Archive(bool load) {
        const uint32_t a = ArchiveFixture::Archive(load);
        WriteWords(a + 4, {0, 0, 0});
        for (uint32_t k = 24; k < 64; k += 4) WriteGuestU32(a + k, 0);
        return a;
    }
    // The game's allocator (the object at 0x2961a0) replaced by one whose first two methods
    // give 0: no storage.
    void GiveNoStorage() {
        const uint32_t object = AllocData(8), vt = AllocData(12);
        WriteWords(vt, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })),
                        FakeAt(Stdcall(3, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
        WriteWords(object, {vt});
        WriteWords(0x2961a0, {object});
    }
    void Move(uint32_t address, uint32_t size) {
        if (loading) {
            ASSERT_LE(cursor + size, stream.size());
            std::memcpy(GuestPtr(address), stream.data() + cursor, size);
            cursor += size;
        } else {
            const uint8_t* p = static_cast<const uint8_t*>(GuestPtr(address));
            stream.insert(stream.end(), p, p + size);
        }
    }
    void InstallRecorder() {
        const uint32_t recorder = AllocData(8), vt = AllocData(8);
        WriteWords(vt, {0xBAD0C0DE, FakeAt(Stdcall(8, [this](GuestContext*, const std::vector<uint32_t>& a) {
                            reports.push_back(a);
                            return 0u;
                        }))});
        WriteWords(recorder, {vt});
        WriteWords(kRecorderGlobal, {recorder});
    }
    // An object56_b whose array holds n elements of a distinct fill, owner = the object.
    uint32_t Object(uint32_t n) {
        const uint32_t o = AllocData(56);
        WriteWords(o, {0x249148});
        WriteWords(o + 36, {0xC1A55036});  // the class word, just below the array
        WriteWords(o + 40, {0, n, n, o});
        CallThiscall(0x30330, o + 40, {912});
        for (uint32_t i = 0; i < n * 228; ++i) WriteWords(ReadGuestU32(o + 40) + 4 * i, {0xF111F000 + i});
        return o;
    }
    std::vector<std::pair<uint32_t, uint32_t>> base_calls;
    std::vector<uint32_t> order;
    std::vector<Seen> seen;
    std::vector<std::vector<uint32_t>> reports;
};

TEST_F(Object56BTest, PassFlagLeavesTheArrayAloneBothWays) {
    for (bool load : {false, true}) {
        const uint32_t o = Object(2);
        const auto before = ReadWords(o + 40, 4);
        if (load) stream = {1, 0, 0, 0, 1, 0, 0, 0};
        const uint32_t ar = Archive(load);
        WriteWords(ar + 24, {0x24});
        CallThiscall(kSerialize, o, {ar});
        EXPECT_TRUE(ops.empty());
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(ReadWords(o + 40, 4), before);
        EXPECT_EQ(base_calls.back(), (std::pair<uint32_t, uint32_t>{o, ar}));
        EXPECT_EQ(CallCdecl(kChecked, {ar, o + 40}), ar);
        EXPECT_TRUE(ops.empty());
    }
}

TEST_F(Object56BTest, DirectPathSavesTheCountTwiceAndLoadsZeroedReportedElements) {
    InstallRecorder();
    const uint32_t o = Object(2);
    WriteWords(o + 48, {3});  // a max apart from the count
    uint32_t ar = Archive(false);
    CallThiscall(kSerialize, o, {ar});
    EXPECT_EQ(ops[0], (ArchiveOp{5, 2 * 912, 3 * 912}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].element, ReadGuestU32(o + 40) + 912);
    std::vector<uint8_t> want;
    for (uint32_t w : {2u, 2u, 0xF111F002u, 0xF111F0E6u}) Put32(want, w);
    EXPECT_EQ(stream, want);
    EXPECT_TRUE(reports.empty());

    // Loading it into an object holding three elements of another fill.
    const uint32_t l = Object(3);
    seen.clear();
    ar = Archive(true);
    // The emptying's reallocation gives the next block of the heap: a word right past its
    // two elements must keep its value.
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    const uint32_t next = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {0, 0x2295b8}) + 16;
    WriteWords(next + 2 * 912, {0x5E171E15});
    CallThiscall(kSerialize, l, {ar});
    const uint32_t array = l + 40;
    ASSERT_EQ(ReadGuestU32(array), next);
    EXPECT_EQ(ReadGuestU32(next + 2 * 912), 0x5E171E15u);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], (std::vector<uint32_t>{l, array, 0, 3, 0xFFFFFFFF, 912, 0x93ff0, 0x4b140}));
    EXPECT_EQ(reports[1], (std::vector<uint32_t>{l, array, 0, 2, 1, 912, 0x93ff0, 0x4b140}));
    EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{2, 2}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first_word, 0u);  // cleared before the element's serialiser ran
    EXPECT_EQ(seen[1].first_word, 0u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(array) + 8), 0xF111F002u);
    EXPECT_EQ(cursor, stream.size());
}

TEST_F(Object56BTest, DirectLoadOfZeroReportsTheEmptyingAndAnEmptyAddition) {
    InstallRecorder();
    const uint32_t o = Object(2);
    stream.clear();
    Put32(stream, 0);
    Put32(stream, 0x0B0B);  // the second word is read and not used
    const uint32_t ar = Archive(true);
    CallThiscall(kSerialize, o, {ar});
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], (std::vector<uint32_t>{o, o + 40, 0, 2, 0xFFFFFFFF, 912, 0x93ff0, 0x4b140}));
    EXPECT_EQ(reports[1], (std::vector<uint32_t>{o, o + 40, 0, 0, 1, 912, 0x93ff0, 0x4b140}));
    EXPECT_EQ(ReadWords(o + 44, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_TRUE(seen.empty());
}

TEST_F(Object56BTest, ArraySerialiserLoadsUnreportedElementsThatKeepTheirBytes) {
    InstallRecorder();
    const uint32_t o = Object(2);
    WriteWords(o + 48, {3});  // a max apart from the count
    uint32_t ar = Archive(false);
    EXPECT_EQ(CallCdecl(kChecked, {ar, o + 40}), ar);
    EXPECT_EQ(ops[0], (ArchiveOp{5, 2 * 912, 3 * 912}));
    EXPECT_EQ(ops[1], (ArchiveOp{kCompact, o + 44, 2}));
    std::vector<uint8_t> want;
    for (uint32_t w : {2u, 0xF111F002u, 0xF111F0E6u}) Put32(want, w);
    EXPECT_EQ(stream, want);

    // Loading over the same storage: max = n, count grows, the old bytes stay.
    seen.clear();
    WriteWords(o + 44, {0});
    ar = Archive(true);
    EXPECT_EQ(CallCdecl(kArraySerialize, {ar, o + 40}), ar);
    EXPECT_EQ(ReadWords(o + 44, 2), (std::vector<uint32_t>{2, 2}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first_word, 0xF111F000u);
    EXPECT_EQ(seen[1].first_word, 0xF111F000u + 228);
    EXPECT_TRUE(reports.empty());
}

// The serialiser handed to the recorder is the element's own serialiser.
TEST_F(Object56BTest, RecorderSerialiserJumpsToTheElementSerialiser) {
    const uint32_t element = AllocData(912);
    WriteWords(element, {0x93FF0001});
    const uint32_t ar = Archive(false);
    EXPECT_EQ(CallCdecl(0x93ff0, {ar, element}), ar);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].archive, ar);
    EXPECT_EQ(seen[0].element, element);
}

// A load into storage the allocator could not give stops before an element is written.
TEST_F(Object56BTest, ArraySerialiserLoadWithoutStorageStops) {
    stream.clear();
    Put32(stream, 2);
    const uint32_t array = MakeArray(0, 0, 0);
    const uint32_t ar = Archive(true);
    GiveNoStorage();
    EXPECT_DEATH(CallCdecl(kArraySerialize, {ar, array}), "000940E0.*no storage");
}

// The direct load clears the new elements in place: without storage it stops before the
// run from data 0 is cleared.
TEST_F(Object56BTest, DirectLoadWithoutStorageStops) {
    stream.clear();
    Put32(stream, 2);
    Put32(stream, 2);
    const uint32_t o = AllocData(56);
    WriteWords(o, {0x249148});
    WriteWords(o + 40, {0, 0, 0, o});
    const uint32_t ar = Archive(true);
    GiveNoStorage();
    EXPECT_DEATH(CallThiscall(kSerialize, o, {ar}), "00093E40.*no storage");
}

TEST_F(Object56BTest, ArrayOperations) {
    InstallRecorder();
    const uint32_t o = Object(1);
    const uint32_t array = o + 40;
    // Add: the index of the first new element, reported.
    EXPECT_EQ(CallThiscall(kAdd, array, {3}), 1u);
    EXPECT_EQ(reports.back(), (std::vector<uint32_t>{o, array, 1, 3, 1, 912, 0x93ff0, 0x4b140}));
    EXPECT_EQ(ReadGuestU32(array + 4), 4u);
    // New item: count + 1, growth by the rule when full, unreported.
    WriteWords(array + 8, {4});
    reports.clear();
    const uint32_t item = CallCdecl(kNewItem, {912, array});
    EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{5, 5 + 15 / 8 + 32}));
    EXPECT_EQ(item, ReadGuestU32(array) + 4 * 912);
    EXPECT_TRUE(reports.empty());
    // Empty with slack: the removal reported, count 0, max = slack.
    CallThiscall(kEmpty, array, {7});
    EXPECT_EQ(reports.back(), (std::vector<uint32_t>{o, array, 0, 5, 0xFFFFFFFF, 912, 0x93ff0, 0x4b140}));
    EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{0, 7}));
    // Without a recorder nothing is reported.
    WriteWords(kRecorderGlobal, {0});
    reports.clear();
    CallThiscall(kAdd, array, {1});
    EXPECT_TRUE(reports.empty());
}

TEST_F(Object56BTest, LifeCycle) {
    InstallRecorder();
    const uint32_t raw = AllocData(56);
    for (uint32_t i = 0; i < 14; ++i) WriteWords(raw + 4 * i, {0x5A5A0000 + i});
    EXPECT_EQ(CallCdecl(kInternalConstruct, {raw}), raw);
    EXPECT_EQ(ReadGuestU32(raw), 0x249148u);
    EXPECT_EQ(ReadWords(raw + 40, 4), (std::vector<uint32_t>{heap_blocks.rbegin()->first, 0, 0, raw}));
    EXPECT_EQ(CallThiscall(kConstruct, raw), raw);

    for (uint32_t flags : {0u, 1u}) {
        const uint32_t o = Object(2);
        const auto held = heap_blocks;  // the array's block among them
        heap_blocks[o] = 56;
        const uint32_t block = ReadGuestU32(o + 40);
        order.clear();
        reports.clear();
        EXPECT_EQ(CallThiscall(kDelete, o, {flags}), o);
        EXPECT_EQ(order, (std::vector<uint32_t>{0x36cb0, 0x39020}));
        EXPECT_EQ(ReadWords(o + 40, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(heap_blocks.count(block), 0u);
        EXPECT_EQ(heap_blocks.count(o), flags ? 0u : 1u);
        heap_blocks.erase(o);
        auto want = held;
        want.erase(block);
        EXPECT_EQ(heap_blocks, want);  // the block the removal's shrink left is freed too
        EXPECT_TRUE(reports.empty());
    }
    // An empty array that still holds storage: nothing to remove, the storage freed, max 0.
    const uint32_t spare = MakeArray(0, 0, 4);
    CallThiscall(0x30330, spare, {912});
    const uint32_t spare_block = ReadGuestU32(spare);
    allocator_calls.clear();
    CallThiscall(kDestroy, spare);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].slot, 2);
    EXPECT_EQ(allocator_calls[0].block, spare_block);
    EXPECT_EQ(Array(spare), (std::vector<uint32_t>{0, 0, 0}));
    // A negative count reports line 502.
    const uint32_t bad = MakeArray(0, 0xFFFFFFFF, 0);
    CallThiscall(kDestroy, bad);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
}

TEST_F(Object56BTest, AnExceptionPassingTheSerialisersAddsTheirNames) {
    const uint32_t o = Object(1);
    Fake(kElementSerialize, [this](GuestContext* c) {
        PassHostGuards(c);
        throw 912;
    });
    const uint32_t ar = Archive(false);
    EXPECT_THROW(CallCdecl(kChecked, {ar, o + 40}), int);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].args[1], 0x2491e0u);
    EXPECT_EQ(history[1].args[1], 0x2491c4u);
    history.clear();
    WriteGuestU32(kpcr, 0xFFFFFFFFu);
    EXPECT_THROW(CallThiscall(kSerialize, o, {ar}), int);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x2491a0u);
}

}  // namespace TW_TEST_FILE_ID

namespace TW_TEST_FILE_ID {

// The registration and link rows of object80 and object56_b: the record's construction
// arguments, and super, within-class and class-of after the link.
TEST_F(Object56BTest, ClassRowsOfObject80AndObject56B) {
    struct Row {
        uint32_t global, registration, link, size, flags, name, construct, file, line;
    };
    std::vector<uint32_t> got;
    Fake(0x18980, Stdcall(13, [&got](GuestContext* c, const std::vector<uint32_t>& a) {
             got = a;
             return c->ecx;
         }));
    const uint32_t root = AllocData(1280), meta = AllocData(1280);
    WriteWords(0x3850bc, {root});
    WriteWords(0x2f5a6c, {meta});
    for (const Row& r : {Row{0x448828, 0x939d0, 0x92db0, 80, 0, 0x24910a, 0x93930, 0x2490e0, 43},
                         Row{0x44882c, 0x94330, 0x93c10, 56, 0x80, 0x2491f6, 0x94320, 0x249118, 799}}) {
        SCOPED_TRACE(r.size);
        const uint32_t record = CallCdecl(r.registration, {0x230498});
        ASSERT_NE(record, 0u);
        EXPECT_EQ(got, (std::vector<uint32_t>{0, r.size, r.flags, 0, 0, 0, 0, r.name, 0x230498, 0x229914, 0x4084004,
                                              r.construct, 0x4b140}));
        WriteWords(r.global, {record});
        CallCdecl(r.link);
        EXPECT_EQ(ReadGuestU32(record + 40), root);
        EXPECT_EQ(ReadGuestU32(record + 1184), root);
        EXPECT_EQ(ReadGuestU32(record + 36), meta);
        // A record that cannot be allocated: the assertion with the class's file and line.
        asserts.clear();
        InstallEmptyAllocator();
        CallCdecl(r.registration, {0x230498});
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, r.file, r.line}));
        InstallAllocator();
    }
}

}  // namespace TW_TEST_FILE_ID
