// The mesh object: object72_c's archive routine, deferred load and dispatch; the mesh frame
// and bounds from an actor's placement; the influence points; the element release and the
// object3224 creation; the frame of triangle entry 6.
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "engine/engine_object/class_fixture.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the routines under test. The tests enter them with CallThiscall, the receiver
// in ecx and the other arguments on the guest stack, and check them by the words they leave in
// guest memory and by the calls that reach the fakes.
constexpr uint32_t kSerialize = 0x614c0, kDeferredLoad = 0x613e0, kDispatch = 0x61db0, kFrameStore = 0x60d30,
                   kBounds = 0x615f0, kPointCompute = 0x61e00, kTrianglePoints = 0x62460, kPointA = 0x62530,
                   kPointB = 0x625c0, kRelease = 0x62320, kCreate3224 = 0x623e0, kTriangleFrame = 0x62640;
// Guest addresses of the routines that the tested ones call. A fixture or a single test puts a
// fake over each of them, so a result can be traced to simple arithmetic and the arguments of the
// call can be compared.
constexpr uint32_t kBody = 0x5fd60, kRegister72 = 0x5f850, kLink72 = 0x612d0, kRotatorToCoords = 0x2eac0,
                   kApplyAxis = 0x51fa0, kExpand = 0x57d00, kUnrotate = 0x1c7f0, kTransform = 0x51e70,
                   kBoxToLocal = 0x60f10, kVectorCtor = 0x18fc82, kVectorDtor = 0x18fc22, kAssignCopy = 0x5f730,
                   kPointTransform = 0x11bcd0, kFramesUpdate = 0x62eb0, kLogf = 0x2f910, kResourceRelease = 0x11b7c0,
                   kElementDestroy = 0x11c090, kTransientPackage = 0x365f0, kObjectAllocate = 0x3e480,
                   kConstructA = 0x61830, kSafeNormal = 0x57c50, kFullName = 0x36be0;
// Addresses of the data words the routines read. SetUp fills every one of them, so the expected
// values in the tests come from the numbers written there and not from an image.
constexpr uint32_t kSwitch = 0x2c5158, kClass72Global = 0x417f0c, kClass3224Global = 0x417f18,
                   kClass2480Global = 0x448bbc, kThreshold = 0x22a038, kEdgeScale = 0x23120c, kDefaultValue = 0x22f1d4,
                   kFixedScale = 0x22f438, kBoundsScale = 0x23ed98, kIdentityFrame = 0x2c51a8;

// F reads a guest word as a float and U gives a float's bits. Comparing through U is stricter than
// comparing floats: U(-0.0f) is 0x80000000 and U(0.0f) is 0, so the sign of a zero counts, and a
// NaN equals itself when the bits agree.
float F(uint32_t a) { return std::bit_cast<float>(ReadGuestU32(a)); }
uint32_t U(float f) { return std::bit_cast<uint32_t>(f); }

// Base of all the fixtures below. It supplies known constants, a fake archive and builders for the
// guest records, which chain as instance (+88) to object, object (+40) to mesh data, and mesh data
// (+28 onwards) to elements.
struct MeshTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        // Clears the switch, which makes loading immediate, and the class globals. A class global
        // of 0 stands for a class not registered yet, so a test that needs a class puts its record
        // there, as is done for class72 at the end of this routine.
        for (uint32_t g : {kSwitch, kClass72Global, kClass3224Global, kClass2480Global}) WriteWords(g, {0});
        // These values are exact in binary, 0.3125 being 5/16, so a test can place a weight
        // precisely on the threshold. Several tests repeat the literals in their expected results
        // (-1.375, 2.71875, 1.65625, 0.8125), so a change here has to be made there too.
        WriteFloat(kThreshold, 0.3125f);
        WriteFloat(kEdgeScale, -1.375f);
        WriteFloat(kDefaultValue, 0.8125f);
        WriteDouble(kFixedScale, 2.71875);
        WriteDouble(kBoundsScale, 1.65625);
        // Not an identity at all: the twelve floats run from 0.5 to 1.1875 in steps of 0.0625. As
        // each differs from the others, a routine that copies a wrong word or leaves one out gives
        // a wrong sum in the bounds test.
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentityFrame + 4 * i, 0.5f + 0.0625f * i);
        class72 = Record(0x72, 0);
        WriteWords(kClass72Global, {class72});
        InstallArchive();
    }

    // ---- an archive over one byte stream with one cursor ----
    std::vector<uint8_t> stream;
    // The cursor is shared by every archive a test creates, as is the stream. A saving and a
    // loading archive therefore work on the same bytes, and a test moves the cursor by hand
    // between the two.
    uint32_t cursor = 0, archive_vtable = 0;
    std::vector<std::vector<uint32_t>> ops;  // {slot, args...}
    // Builds the vtable used by all archives. The slots not replaced below keep 0xBAD00000 plus
    // their number, so a call through slot 3, say, would go to 0xBAD00003 and the address tells
    // which slot was used.
    void InstallArchive() {
        archive_vtable = AllocData(4 * 16);
        for (uint32_t i = 0; i < 16; ++i) WriteWords(archive_vtable + 4 * i, {0xBAD00000 + i});
        // Slot 1, at byte 4, transfers a[1] bytes at guest address a[0]. It serves both
        // directions, since Move reads the direction from the archive in ecx.
        WriteWords(archive_vtable + 4, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       ops.push_back({1, a[0], a[1]});
                       Move(c->ecx, a[0], a[1]);
                       return 0u;
                   }))});
        // Slot 10 reports the position. Recording it matters as much as its result, because the
        // tests compare the whole order of position queries, transfers and seeks.
        WriteWords(archive_vtable + 40, {FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                       ops.push_back({10});
                       return cursor;
                   }))});
        // Slot 13 seeks. It accepts any position, even one past the end of the stream; it is the
        // next transfer that checks or extends.
        WriteWords(archive_vtable + 52, {FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       ops.push_back({13, a[0]});
                       cursor = a[0];
                       return 0u;
                   }))});
        // Attaching the loader: it learns the archive and where the end position lies.
        WriteWords(archive_vtable + 56, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       // A loader address of 0 is recorded but not written through. For a real one
                       // the archive goes to +4 and the current position to +8, so for the loader
                       // inside an object at +52 they land at object +56 and +60.
                       ops.push_back({14, a[0]});
                       if (a[0] != 0) WriteWords(a[0] + 4, {c->ecx, cursor});
                       return 0u;
                   }))});
        // The body: two words of the object through the stream.
        Fake(kBody, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The marker 100 cannot be confused with a slot number, the table having 16
                 // slots. The two words at object +64 travel through Move, so the same fake saves
                 // them or loads them as the archive demands.
                 ops.push_back({100, c->ecx, a[0]});
                 Move(a[0], c->ecx + 64, 8);
                 return 0u;
             }));
    }
    // Copies between the stream and guest memory at the cursor and then advances it. The word at
    // archive +16 decides: non-zero loads into guest memory, zero stores into the stream.
    void Move(uint32_t archive, uint32_t address, uint32_t size) {
        if (ReadGuestU32(archive + 16) != 0) {
            // Checked before the copy, so a read past the end fails the test and does not touch
            // host memory outside the vector. The assertion leaves Move alone: the cursor stays
            // where it was and the calling fake still returns to the guest.
            ASSERT_LE(cursor + size, stream.size());
            std::memcpy(GuestPtr(address), stream.data() + cursor, size);
        } else {
            // The stream grows but is not cut. Writing four bytes at 8 into a stream of 20
            // replaces a placeholder and leaves the length at 20, which the saving test depends
            // on.
            if (stream.size() < cursor + size) stream.resize(cursor + size);
            std::memcpy(stream.data() + cursor, GuestPtr(address), size);
        }
        cursor += size;
    }
    // An archive is a vtable, a loading word at +16 and a saving word at +20. The set flags are
    // 0x11 and 0x22 and not 1, so the routine has to treat any non-zero word as true. With both
    // clear it is a plain archive that neither loads nor saves.
    uint32_t Archive(bool loading, bool saving) {
        uint32_t a = AllocData(64);
        WriteWords(a, {archive_vtable});
        WriteWords(a + 16, {loading ? 0x11u : 0u, saving ? 0x22u : 0u});
        return a;
    }
    // Reads with memcpy because the position need not be aligned for a word. The caller must know
    // that four bytes exist at that position; it is not checked here.
    uint32_t StreamWord(uint32_t at) {
        uint32_t v;
        std::memcpy(&v, stream.data() + at, 4);
        return v;
    }

    // ---- mesh records ----
    uint32_t class72 = 0;
    // An object72_c with mesh data of `kind` holding `n` elements (the first at `element`).
    uint32_t MeshObject(uint32_t kind, uint32_t element, uint32_t n = 1) {
        // The mesh data, and a word after it that a read past its nine addresses would find.
        uint32_t o = AllocData(72), data = AllocData(64 + 4), loader_vtable = AllocData(4);
        // The loader is a small object inside the mesh object, at +52, and its one virtual routine
        // is the deferred load. Dispatch can therefore reach the load through this table when data
        // is still waiting.
        WriteWords(loader_vtable, {kDeferredLoad});
        WriteWords(o + 36, {class72});
        WriteWords(o + 40, {data});
        // Loader fields: vtable, archive, position. A position of 0 means that nothing waits to be
        // loaded, so a fresh object dispatches without touching the stream.
        WriteWords(o + 52, {loader_vtable, 0, 0});
        // The mesh data begins with the kind and a resource slot, -1 here for none. ReleaseTwice
        // writes a slot number over the second word.
        WriteWords(data, {kind, 0xFFFFFFFF});
        // The element count sits at +24 and the addresses start at +28. With nine addresses the
        // last is at +60, so the word at +64 is already outside the block.
        WriteWords(data + 24, {n, element});
        // Addresses 1 to 8 get recognisable values, 0xE1E10001 to 0xE1E10008. They point at no
        // element, so a test may compare what dispatch returns for them but must not let a routine
        // follow them.
        for (uint32_t i = 1; i < 9; ++i) WriteWords(data + 28 + 4 * i, {0xE1E10000 + i});
        return o;
    }
    // An instance selects an element: the index at +84 and the mesh object at +88. An object of 0
    // is allowed for the routines that use just the fields of the instance itself, such as the
    // frame and bounds routines.
    uint32_t Instance(uint32_t object, uint32_t index = 0) {
        uint32_t m = AllocData(140);
        WriteWords(m + 84, {index, object});
        return m;
    }
    // An element as its constructor leaves it: the 300 point and triangle records from +124
    // cleared (kind 0), every count and array 0; zeroes over the whole record stand for it.
    uint32_t Element() { return AllocZeroedData(14164); }
};

// ---- object72_c's archive routine, deferred load and dispatch ----

TEST_F(MeshTest, SavedDataIsSkippedWhileTheSwitchIsSetAndReadByTheFirstDispatch) {
    // One object is saved and then loaded into again, so the words that come back can be checked
    // against those written. The kind stays 2 and the single element is the one dispatch must
    // return.
    uint32_t element = Element();
    uint32_t o = MeshObject(2, element), m = Instance(o);
    WriteWords(o + 64, {0x64646464, 0x68686868});
    // The eight bytes in front keep the data away from position 0, which the loader would take for
    // nothing to load. They also show that the stored end is an absolute position and not a
    // length.
    stream.assign(8, 0xEE);
    cursor = 8;
    uint32_t saving = Archive(false, true);
    CallThiscall(kSerialize, o, {saving});
    // Saving starts at 8: a four-byte placeholder brings the cursor to 12 and the body's eight
    // bytes bring it to 20. The routine then goes back to 8, writes 20 over the placeholder and
    // seeks to 20 again, so whatever is saved next follows the body.
    EXPECT_EQ(ops, (std::vector<std::vector<uint32_t>>{{10}, {1, kStackTop - 0x2c, 4}, {100, o, saving}, {10},
                                                       {13, 8}, {1, kStackTop - 0x30, 4}, {13, 20}}));
    ASSERT_EQ(stream.size(), 20u);
    EXPECT_EQ(StreamWord(8), 20u);  // the end position over the placeholder
    EXPECT_EQ(StreamWord(12), 0x64646464u);
    EXPECT_EQ(cursor, 20u);

    // Loaded with the switch set: the loader learns where the data is, the data is skipped.
    WriteWords(o + 64, {0, 0});
    // Any non-zero switch defers the loading; the odd value makes sure the routine does not
    // compare with 1.
    WriteWords(kSwitch, {0x51580001});
    cursor = 8;
    ops.clear();
    uint32_t loading = Archive(true, false);
    CallThiscall(kSerialize, o, {loading});
    // The loader is attached first, while the cursor is still at 8, then the end position is read
    // and the cursor jumps to 20. No entry 100 appears: the body has not run and the object's
    // words stay 0.
    EXPECT_EQ(ops, (std::vector<std::vector<uint32_t>>{{14, o + 52}, {1, kStackTop - 0x2c, 4}, {13, 20}}));
    // The remembered 8 is the position of the end word, not that of the body at 12. The deferred
    // load needs it so, because it reads the end word once more to check where the body stopped.
    EXPECT_EQ(ReadWords(o + 52 + 4, 2), (std::vector<uint32_t>{loading, 8}));
    EXPECT_EQ(ReadGuestU32(o + 64), 0u);

    // The first dispatch reads it and leaves the stream where it was; the second reads nothing.
    cursor = 3;
    // The cursor was put at 3, a place unrelated to the data, so the final seek in the next list
    // can come from nothing but the position the loader asked for at its start.
    ops.clear();
    EXPECT_EQ(CallThiscall(kDispatch, m), element);
    // The loader asks for the position (3), seeks to 8, reads the end word, runs the body, asks
    // again to compare 20 with the stored end, and returns to 3. Without the last seek a load
    // begun in the middle of other reading would disturb it.
    EXPECT_EQ(ops, (std::vector<std::vector<uint32_t>>{{10}, {13, 8}, {1, kStackTop - 0x30, 4}, {100, o, loading},
                                                       {10}, {13, 3}}));
    EXPECT_EQ(ReadWords(o + 64, 2), (std::vector<uint32_t>{0x64646464, 0x68686868}));
    // The position is negated and not cleared once the data is in. A value of 0 or below counts as
    // nothing to load, so this change of sign is what keeps the second dispatch from reading
    // again.
    EXPECT_EQ(ReadGuestU32(o + 60), static_cast<uint32_t>(-8));
    EXPECT_EQ(cursor, 3u);
    EXPECT_TRUE(asserts.empty());
    ops.clear();
    EXPECT_EQ(CallThiscall(kDispatch, m), element);
    EXPECT_TRUE(ops.empty());
    // No object: the archive is told of no loader.
    cursor = 8;
    // The switch is still set here, so the end word is read and the data skipped in the same way.
    // The object address is not turned into a loader address: a 0 object gives 0 and not 52.
    ops.clear();
    CallThiscall(kSerialize, 0, {loading});
    EXPECT_EQ(ops, (std::vector<std::vector<uint32_t>>{{14, 0}, {1, kStackTop - 0x2c, 4}, {13, 20}}));
}

// Two cases without deferral. An archive that neither loads nor saves gets no end position around
// the body, so nothing in the stream tells its length, while a loading archive with the switch
// clear reads the body on the spot.
TEST_F(MeshTest, PlainArchivesRunTheBodyAtOnce) {
    uint32_t o = MeshObject(2, Element());
    uint32_t plain = Archive(false, false);
    CallThiscall(kSerialize, o, {plain});
    EXPECT_EQ(ops, (std::vector<std::vector<uint32_t>>{{100, o, plain}}));
    // Loading with the switch clear: the end position, the body, the seek to the end.
    stream.clear();
    // Builds the saved form by hand with the low byte first: the end position 12, which is 4 for
    // itself plus 8 for the body, then the two words the object should receive.
    for (uint32_t w : {12u, 0x0A0A0A0Au, 0x0B0B0B0Bu}) stream.insert(stream.end(), {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)});
    cursor = 0;
    ops.clear();
    uint32_t loading = Archive(true, false);
    CallThiscall(kSerialize, o, {loading});
    // The loader is attached even though nothing is deferred. The seek to 12 comes after the body
    // in any case, so the archive continues at the stored end.
    EXPECT_EQ(ops, (std::vector<std::vector<uint32_t>>{{14, o + 52}, {1, kStackTop - 0x2c, 4}, {100, o, loading},
                                                       {13, 12}}));
    EXPECT_EQ(ReadWords(o + 64, 2), (std::vector<uint32_t>{0x0A0A0A0A, 0x0B0B0B0B}));
}

// Calls the deferred load directly on the loader at object +52, first with positions that must do
// nothing and then with data whose stored end is wrong.
TEST_F(MeshTest, DeferredLoadEndingElsewhereAssertsAtLine40) {
    uint32_t o = MeshObject(2, Element());
    stream.clear();
    for (uint32_t w : {99u, 1u, 2u}) stream.insert(stream.end(), {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)});
    uint32_t loading = Archive(true, false);
    // An archive is known but the position is 0, so the routine must return before it makes any
    // call on the archive.
    WriteWords(o + 56, {loading, 0});
    CallThiscall(kDeferredLoad, o + 52);  // nothing to read
    EXPECT_TRUE(ops.empty());
    // A negative position is how data already loaded is marked, so this too must leave the archive
    // alone.
    WriteWords(o + 60, {static_cast<uint32_t>(-4)});
    CallThiscall(kDeferredLoad, o + 52);
    EXPECT_TRUE(ops.empty());
    WriteWords(o + 60, {0x7FFFFFFF});
    ops.clear();
    cursor = 0;
    WriteWords(o + 60, {0});
    // With one byte in front, the end word 99 lies at 1 to 4 and the body at 5 to 12. The cursor
    // stops at 13, which is not 99, and that mismatch raises the assertion.
    stream.insert(stream.begin(), 1, 0);  // the data at 1, the first position that is read
    WriteWords(o + 60, {1});
    CallThiscall(kDeferredLoad, o + 52);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23ed4c, 0x23eaec, 40}));
    // The recorded assertion returns, so the routine carries on. It still marks the data as loaded
    // by negating 1 and restores the cursor to 0, hence the two checks here.
    EXPECT_EQ(ReadGuestU32(o + 60), static_cast<uint32_t>(-1));
    EXPECT_EQ(cursor, 0u);
}

// Covers the ways dispatch picks an element: the class check before loading, the range check on
// the index, and the registration of the class when its global is empty.
TEST_F(MeshTest, DispatchLoadsOnlyForTheExactClassAndRefusesIndicesOutsideTheElements) {
    uint32_t element = Element();
    uint32_t o = MeshObject(2, element, 2);
    WriteWords(o + 36, {Record(0x73, class72)});  // a subclass
    // A positive position says that data waits. As the object's class is a subclass record and not
    // class72 itself, dispatch must leave it waiting, which the empty ops list proves.
    WriteWords(o + 60, {5});
    EXPECT_EQ(CallThiscall(kDispatch, Instance(o, 0)), element);
    EXPECT_EQ(CallThiscall(kDispatch, Instance(o, 1)), 0xE1E10001u);
    EXPECT_TRUE(ops.empty());
    // The count is 2, so 2 is the first index refused. 0xFFFFFFFF stands for -1; it must be
    // refused as well and not read the word in front of the table.
    for (uint32_t index : {2u, 9u, 0xFFFFFFFFu}) EXPECT_EQ(CallThiscall(kDispatch, Instance(o, index)), 0u) << index;
    // A stored count past the block's nine addresses: index 8 is the last one read.
    WriteWords(ReadGuestU32(o + 40) + 24, {12});
    WriteWords(ReadGuestU32(o + 40) + 64, {0xE1E10009});  // the word after the block
    // The count of 12 would allow both indices. Index 8 still reads the word at +60, while index 9
    // must give 0 and not the 0xE1E10009 planted at +64.
    EXPECT_EQ(CallThiscall(kDispatch, Instance(o, 8)), 0xE1E10008u);
    EXPECT_EQ(CallThiscall(kDispatch, Instance(o, 9)), 0u);
    WriteWords(ReadGuestU32(o + 40) + 24, {2});
    // An unregistered class is registered and linked first.
    FakeClass(kClass72Global, kRegister72, kLink72);
    // An empty global forces the registration path. The order matters: the register routine has to
    // come before the link routine, and the test compares both entries by position.
    WriteWords(kClass72Global, {0});
    CallThiscall(kDispatch, Instance(o, 0));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::pair<uint32_t, uint32_t>{kRegister72, 0x230498}));
    EXPECT_EQ(calls[1].first, kLink72);
}

// ---- the mesh frame and bounds ----

struct PlacementTest : MeshTest {
    void SetUp() override {
        MeshTest::SetUp();
        // The rotation frame: its 12 floats from the rotator's three words.
        Fake(kRotatorToCoords, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The three rotator words are used in turn, word i % 3 for float i. A mix-up of
                 // the words therefore shows up in the origin and in each of the axes.
                 for (uint32_t i = 0; i < 12; ++i)
                     WriteGuestU32(a[0] + 4 * i, U(RotatorFloat(ReadGuestU32(c->ecx + 4 * (i % 3)), i)));
                 return a[0];
             }));
        // The scale applied to the axes, the shear words seen.
        Fake(kApplyAxis, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The scale record holds three factors and two shear words. Only floats 3 to 11,
                 // the axes, are multiplied; the origin in floats 0 to 2 is left for the tested
                 // routine to fill in.
                 scale_records.push_back(ReadWords(a[0], 5));
                 for (uint32_t i = 3; i < 12; ++i)
                     WriteGuestU32(c->ecx + 4 * i, U(F(c->ecx + 4 * i) * F(a[0] + 4 * (i % 3))));
                 return c->ecx;
             }));
        // Keeps the box and the amount, and answers with fixed words from 0x0E000000 up. When
        // those words turn up later in the box-to-local call, the grown box and not the earlier
        // one was passed on.
        Fake(kExpand, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 expanded.push_back(ReadWords(c->ecx, 7));
                 amounts.push_back(a[1]);
                 for (uint32_t i = 0; i < 7; ++i) WriteGuestU32(a[0] + 4 * i, 0x0E000000 + i);
                 return a[0];
             }));
        // Adds instead of multiplying matrices. Two rotations in a row then leave a sum to which
        // both rotators contributed, and a test can work it out without any trigonometry.
        Fake(kUnrotate, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 for (uint32_t i = 0; i < 12; ++i)
                     WriteGuestU32(c->ecx + 4 * i, U(F(c->ecx + 4 * i) + RotatorFloat(ReadGuestU32(a[0] + 4 * (i % 3)), i)));
                 return c->ecx;
             }));
        // Returns the address it was given, so the caller's next use of the result can be compared
        // with transform_args.
        Fake(kTransform, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 transformed.push_back(ReadWords(c->ecx, 12));
                 transform_args.push_back(a[0]);
                 return a[0];
             }));
        Fake(kBoxToLocal, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 to_local.push_back({ReadWords(c->ecx, 7), a[0], a[1]});
                 return a[0];
             }));
    }
    // Maps a word to a small float that depends on the word and on the place. Word 1500 at place 4
    // gives 0.5 + 1.0 = 1.5. The remainder is signed, so words with the top bit set give negative
    // parts.
    static float RotatorFloat(uint32_t word, uint32_t i) {
        return static_cast<float>(static_cast<int32_t>(word) % 1000) * 0.001f + 0.25f * static_cast<float>(i);
    }
    struct ToLocal {
        std::vector<uint32_t> box;
        uint32_t result, frame;
    };
    std::vector<std::vector<uint32_t>> scale_records, expanded, transformed;
    std::vector<uint32_t> amounts, transform_args;
    std::vector<ToLocal> to_local;

    // The fixed seed makes each run draw the same placements, so a failing round number can be
    // reproduced.
    std::mt19937 rng{139};
    float Random(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    uint32_t actor_memory = 0, holder_memory = 0;
    // The same actor record each round, its placement drawn afresh.
    uint32_t Actor(bool fixed_scale) {
        // The memory is taken once and reused, since a thousand rounds would otherwise allocate a
        // thousand actors. Every field the routines are tested on is written again below, so
        // nothing is carried over from the round before.
        if (actor_memory == 0) {
            actor_memory = AllocData(1200);
            holder_memory = AllocData(100);
        }
        const uint32_t a = actor_memory;
        // The location at +620 and the offset at +840 are added to give the origin. Drawing both
        // at random exposes a routine that uses one of them alone.
        for (uint32_t off : {620u, 624u, 628u, 840u, 844u, 848u}) WriteFloat(a + off, Random(-5000, 5000));
        for (uint32_t off : {632u, 636u, 640u}) WriteWords(a + off, {static_cast<uint32_t>(rng())});
        // The word at +824 scales all the axes and the three after it scale one axis each. The
        // range includes negative values, so mirrored actors are covered too.
        for (uint32_t off : {824u, 828u, 832u, 836u}) WriteFloat(a + off, Random(-3, 3));
        // Bit 0x10 chooses the fixed scale. All the other bits are set in both cases, so the
        // choice has to rest on that bit alone.
        WriteWords(a + 916, {fixed_scale ? 0xFFFFFFFFu : 0xFFFFFFEFu});
        WriteWords(a + 788, {holder_memory});
        return a;
    }
};

TEST_F(PlacementTest, FrameStoreMatchesTheStepsOnRandomPlacements) {
    uint32_t m = Instance(0);
    for (int round = 0; round < 1000; ++round) {
        const bool fixed = round % 3 == 0;
        uint32_t a = Actor(fixed);
        // Round 1 does not use the fixed scale, so the zero at +832 really takes effect: the
        // factor for the second axis component becomes 0 and must pass through like any other
        // value.
        if (round == 1) WriteFloat(a + 832, 0.0f);  // a zero scale
        scale_records.clear();
        // The first argument is junk on purpose. The routine must produce the same frame without
        // reading it.
        CallThiscall(kFrameStore, m, {0x0BADBAD0, a});
        float v[3];
        // The fixed scale replaces the whole product here. Otherwise, with +824 at 2 and +828 at
        // 1.5, the first factor is 3.
        for (uint32_t i = 0; i < 3; ++i)
            v[i] = fixed ? static_cast<float>(2.71875) : F(a + 824) * F(a + 828 + 4 * i);
        ASSERT_EQ(scale_records.size(), 1u);
        // The last word of the record holds a single byte that counts. Its upper 24 bits are taken
        // from the record itself, so they may hold anything, while the low byte must be 0.
        EXPECT_EQ(scale_records[0], (std::vector<uint32_t>{U(v[0]), U(v[1]), U(v[2]), 0,
                                                           scale_records[0][4] & 0xFFFFFF00}));
        const uint32_t holder = ReadGuestU32(a + 788);
        for (uint32_t i = 0; i < 12; ++i) {
            float want = RotatorFloat(ReadGuestU32(a + 632 + 4 * (i % 3)), i);
            if (i >= 3) want = want * v[i % 3];
            else want = F(a + 620 + 4 * i) + F(a + 840 + 4 * i);
            // The result goes to +52 of the object at actor +788. Compared by bits, so the routine
            // must round at the same steps as the expectation: the scale product first, then the
            // product with the axis.
            ASSERT_EQ(ReadGuestU32(holder + 52 + 4 * i), U(want)) << round << " " << i;
        }
    }
}

TEST_F(PlacementTest, BoundsMatchTheStepsOnRandomPlacements) {
    const uint32_t m = Instance(0), set_memory = AllocData(140), result = AllocData(28);
    for (int round = 0; round < 1000; ++round) {
        const bool fixed = round % 3 == 1, with_set = round % 2 == 0;
        uint32_t a = Actor(fixed);
        // Round 2 does not use the fixed scale and takes the box from the set, so a zero factor
        // for x flattens that box and both x limits must come out as zeros.
        if (round == 2) WriteFloat(a + 828, 0.0f);
        for (uint32_t i = 0; i < 6; ++i) WriteFloat(m + 40 + 4 * i, Random(-100, 100));
        for (uint32_t i = 0; i < 3; ++i) WriteFloat(m + 104 + 4 * i, Random(-10, 10));
        for (uint32_t i = 0; i < 3; ++i) WriteWords(m + 116 + 4 * i, {static_cast<uint32_t>(rng())});
        uint32_t set = 0;
        if (with_set) {
            set = set_memory;
            for (uint32_t i = 0; i < 6; ++i) WriteFloat(set + 104 + 4 * i, Random(-100, 100));
        }
        // Written in the rounds without a set as well, because the actor memory is reused and
        // would otherwise keep the set from the round before.
        WriteWords(a + 784, {set});
        // A frame set at actor +784 brings its own box at +104, which takes the place of the
        // instance's box at +40. In both cases the minimum comes first and the maximum 12 bytes
        // later.
        const uint32_t source = with_set ? set + 104 : m + 40;
        expanded.clear();
        amounts.clear();
        transformed.clear();
        transform_args.clear();
        to_local.clear();
        EXPECT_EQ(CallThiscall(kBounds, m, {result, a, 0x0BADBAD1}), result);
        // Unlike in the frame store, the fixed value replaces only the overall factor from +824.
        // The factor of each axis is still multiplied in below.
        const float s = fixed ? static_cast<float>(1.65625) : F(a + 824);
        ASSERT_EQ(expanded.size(), 1u);
        for (uint32_t i = 0; i < 3; ++i) {
            // The product is kept in double and rounded once, when the limit is stored. With a
            // maximum of 10, an origin of 4, an overall factor of 2 and an axis factor of 3, the
            // limit is (10 - 4) * 6 = 36.
            const double k = static_cast<double>(s) * F(a + 828 + 4 * i);
            const float to_max = F(source + 12 + 4 * i) - F(m + 104 + 4 * i), to_min = F(source + 4 * i) - F(m + 104 + 4 * i);
            ASSERT_EQ(expanded[0][3 + i], U(static_cast<float>(to_max * k))) << round;
            ASSERT_EQ(expanded[0][i], U(static_cast<float>(to_min * k))) << round;
        }
        // Only the low byte of the box's seventh word is a flag, so the rest is masked out. The
        // amount checked next is the bit pattern of 1.0f.
        EXPECT_EQ(expanded[0][6] & 0xFF, 1u);
        EXPECT_EQ(amounts[0], 0x3f800000u);
        // F3: the identity frame unrotated by the mesh's rotator, then the actor's, placed.
        ASSERT_EQ(transformed.size(), 1u);
        // The additions are done in the routine's order, mesh rotator first and actor rotator
        // second, because float sums can round differently in another order. The first three
        // floats are replaced at the end: the origin is the plain sum of location and offset.
        for (uint32_t i = 0; i < 12; ++i) {
            float want = F(kIdentityFrame + 4 * i) + RotatorFloat(ReadGuestU32(m + 116 + 4 * (i % 3)), i);
            want = want + RotatorFloat(ReadGuestU32(a + 632 + 4 * (i % 3)), i);
            if (i < 3) want = F(a + 620 + 4 * i) + F(a + 840 + 4 * i);
            ASSERT_EQ(transformed[0][i], U(want)) << round << " " << i;
        }
        ASSERT_EQ(to_local.size(), 1u);
        EXPECT_EQ(to_local[0].box, (std::vector<uint32_t>{0x0E000000, 0x0E000001, 0x0E000002, 0x0E000003, 0x0E000004,
                                                          0x0E000005, 0x0E000006}));
        EXPECT_EQ(to_local[0].result, result);
        EXPECT_EQ(to_local[0].frame, transform_args[0]);  // T, the frame the combination returned
    }
}

// Without an object3224 (its creation failed) the frame would go to address 52.
TEST_F(PlacementTest, FrameStoreStopsWithoutAnObject3224) {
    // Address 52 is writable guest memory in these tests, so a store there would go unnoticed. The
    // routine has to stop by itself with a message, and the death test checks its wording.
    uint32_t a = Actor(false);
    WriteWords(a + 788, {0});
    EXPECT_DEATH(CallThiscall(kFrameStore, Instance(0), {0x0BADBAD0, a}),
                 "cannot go on: mesh_actor_frame_store: the actor has no object3224");
}

// Entry 0x60d73 with the guard frame built; entry 0x617a0 with F2 and the grown box in place.
TEST_F(PlacementTest, SecondaryEntries) {
    // Each half lays out by hand the stack and registers that the body would have at that point
    // and then jumps in. The offsets must match the body's own layout exactly, since the code
    // reads its arguments and locals through them.
    uint32_t a = Actor(false);
    PrepareCall({0x0BADBAD0, a});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, ctx.ebp);
    ctx.ebp = ctx.esp;
    const uint32_t fp = ctx.ebp;
    // Room for the guard record (0xC), the locals (0x84) and three saved registers (12). The
    // record is then linked in at the head of the chain, with its state word at fp - 4 and the old
    // head at fp - 12.
    ctx.esp -= 0xC + 0x84 + 12;
    WriteGuestU32(fp - 4, 0);
    WriteGuestU32(fp - 8, 0x19c830);
    WriteGuestU32(fp - 12, ReadGuestU32(kpcr));
    WriteGuestU32(kpcr, fp - 12);
    WriteGuestU32(fp - 0x10, ctx.esp);
    for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(ctx.esp + 4 * i, 0x5A5A0000 + i);
    // Junk in the registers proves that code entered here reloads the actor from the argument area
    // and does not count on what the first part left in them.
    ctx.esi = ctx.edi = ctx.ecx = 0x0BADBAD1;
    LookupGuestFunction(0x60d73)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, 0x5A5A0001u);
    ASSERT_EQ(scale_records.size(), 1u);
    EXPECT_EQ(scale_records[0][0], U(F(a + 824) * F(a + 828)));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(a + 788) + 52), U(F(a + 620) + F(a + 840)));

    const uint32_t m = Instance(0), result = AllocData(28);
    PrepareCall({result, a, 0});
    // This routine has no ebp frame: 0xd0 bytes of locals lie straight below the return address
    // and the three saved registers below those. That is why locals starts at esp + 12.
    ctx.esp -= 0xd0;
    for (uint32_t r : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, r);
    }
    const uint32_t locals = ctx.esp + 12;
    // The grown box gets 0x0B... words and F2 gets 0x0F2... words. As the expand fake is not
    // reached from this entry, finding 0x0B000006 in the last call shows that the box on the stack
    // was used.
    for (uint32_t i = 0; i < 7; ++i) WriteGuestU32(locals + 4 * i, 0x0B000000 + i);
    for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(locals + 0x70 + 4 * i, 0x0F200000 + i);
    ctx.esi = m;
    ctx.edi = a;
    LookupGuestFunction(0x617a0)(&ctx);
    EXPECT_EQ(ctx.eax, result);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    ASSERT_EQ(transformed.size(), 1u);
    for (uint32_t i = 3; i < 12; ++i) EXPECT_EQ(transformed[0][i], 0x0F200000 + i);
    EXPECT_EQ(transformed[0][1], U(F(a + 624) + F(a + 844)));
    EXPECT_EQ(transform_args[0], locals + 0x40);  // F1
    ASSERT_EQ(to_local.size(), 1u);
    EXPECT_EQ(to_local[0].box[6], 0x0B000006u);
    EXPECT_EQ(to_local[0].frame, locals + 0x40);
}

// ---- influence points ----

struct PointTest : MeshTest {
    static constexpr uint32_t kNoop = 0x4b140, kMatrixZero = 0x5f2f0;
    void SetUp() override {
        MeshTest::SetUp();
        // Reads the state word of the innermost guard record: the chain head points at the record
        // and the state lies 8 bytes in. It tells how many arrays an exception at that moment
        // would have to destroy.
        auto state = [this] { return ReadGuestU32(ReadGuestU32(kpcr) + 8); };
        Fake(kVectorCtor, Stdcall(5, [this, state](GuestContext*, const std::vector<uint32_t>& a) {
                 iterators.push_back({0, a[0], a[1], a[2], a[3], a[4], state()});
                 // Stands for running the zeroing constructor on each element. Size times count is
                 // a byte length, so 64 * 4 clears 256 bytes word by word.
                 for (uint32_t i = 0; i < a[1] * a[2]; i += 4) WriteGuestU32(a[0] + i, 0);
                 return a[0];
             }));
        Fake(kVectorDtor, Stdcall(4, [this, state](GuestContext*, const std::vector<uint32_t>& a) {
                 iterators.push_back({1, a[0], a[1], a[2], a[3], 0, state()});
                 return 0u;
             }));
        // The matrix arrives by value as 16 stack words behind a result address, 17 in all. It
        // goes to the target in ecx and to the result as well, because the caller may read either;
        // assigns then tells how many slots were taken.
        Fake(kAssignCopy, Stdcall(17, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(c->ecx + 4 * i, a[1 + i]);
                 for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(a[0] + 4 * i, a[1 + i]);
                 assigns.push_back(c->ecx);
                 return a[0];
             }));
        // The point transform: its inputs kept, the result from the point's position.
        Fake(kPointTransform, Stdcall(19, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Both matrix arrays are copied at the time of the call, as they live on the
                 // guest stack and are gone when the test looks. The words from a[3] on are the
                 // third matrix, passed by value: 19 - 3 = 16.
                 transforms.push_back({c->ecx, ReadWords(a[1], 64), ReadWords(a[2], 64),
                                       std::vector<uint32_t>(a.begin() + 3, a.end())});
                 // Flipping one exponent bit makes the result differ from the input and still be
                 // reversible. SetPoints uses the same flip to choose inputs that give the outputs
                 // it wants.
                 for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a[0] + 4 * i, ReadGuestU32(c->ecx + 4 + 4 * i) ^ 0x00800000);
                 return 0u;
             }));
        Fake(kFramesUpdate, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 updates.push_back({c->ecx, a[0], a[1], a[2]});
                 return 0u;
             }));
        Fake(kLogf, Recorder(3, &logs));
        WriteWords(0x296190, {0x2961900F});
        uint32_t names = AllocData(64), name_entry = AllocData(32);
        // A table of name entries in which entry 7 is filled. Build stores 7 in the actor's name
        // word at +32, so the log line can be checked against the text address, entry + 12.
        WriteWords(0x381030, {names});
        WriteWords(names + 4 * 7, {name_entry});
    }
    struct Iterator {
        // One call of an array constructor (kind 0) or destructor (kind 1), with the guard state
        // at that moment. A destructor call has one routine argument, so f2 stays 0 for it.
        uint32_t kind, array, size, count, f1, f2, state;
        bool operator==(const Iterator&) const = default;
    };
    struct Transform {
        uint32_t point;
        std::vector<uint32_t> a, b, m;
    };
    std::vector<Iterator> iterators;
    std::vector<uint32_t> assigns;
    std::vector<Transform> transforms;
    std::vector<std::vector<uint32_t>> updates;
    std::vector<RecordedCall> logs;

    uint32_t element = 0, instance = 0, actor = 0, holder = 0, frames = 0, matrices = 0;
    // An actor with an object3224 (frame array of four frames, mesh frame at +52), a frame
    // set, and a mesh instance whose element has four matrices.
    void Build() {
        element = Element();
        instance = Instance(MeshObject(2, element));
        actor = AllocData(1200);
        holder = AllocData(100);
        frames = AllocData(4 * 48);
        matrices = AllocData(4 * 64);
        // Frames, matrices and the mesh frame get values from separate ranges: floats from 1.0 up,
        // words from 0x3C000000 up, and floats from -2.0 down. A word found in a result can come
        // from one source and no other.
        for (uint32_t i = 0; i < 48; ++i) WriteFloat(frames + 4 * i, 1.0f + 0.5f * i);
        for (uint32_t i = 0; i < 64; ++i) WriteWords(matrices + 4 * i, {0x3C000000 + i});
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(holder + 52 + 4 * i, -2.0f - 0.25f * i);
        WriteWords(holder + 44, {frames});
        // The element's matrix array: the count at +100 and the data address at +108. The count
        // being above 0 is what makes a missing frame set an error in the assertion test.
        WriteWords(element + 100, {4, 0, matrices});
        WriteWords(actor + 32, {7});
        // Not hidden, no lookup entry, +1092 clear; no owner frames to wait for (the flag
        // clear, no owner).
        WriteGuestU8(actor + 394, 0);
        WriteWords(actor + 160, {0});
        WriteGuestU8(actor + 1092, 0);
        WriteGuestU8(actor + 448, 0);
        WriteWords(actor + 460, {0});
        // Three neighbouring actor fields: the mesh instance at +780, the frame set at +784 and
        // the object3224 at +788.
        WriteWords(actor + 780, {instance, AllocData(48), holder});
        for (uint32_t i = 0; i < 3; ++i) WriteFloat(actor + 620 + 4 * i, 100.5f + i);
    }
    // Lays out one 36-byte influence point: the kind, a position at +4, four one-byte frame
    // numbers at +16 and four weights at +20. The position is 7, 8, 9, so the three components can
    // be told apart.
    uint32_t Point(uint32_t at, uint32_t kind, std::array<uint8_t, 4> index, std::array<float, 4> weight) {
        WriteWords(at, {kind});
        for (uint32_t i = 0; i < 3; ++i) WriteFloat(at + 4 + 4 * i, 7.0f + i);
        WriteBytes(at + 16, index.data(), 4);
        for (uint32_t i = 0; i < 4; ++i) WriteFloat(at + 20 + 4 * i, weight[i]);
        return at;
    }
    std::vector<uint32_t> Buffer(uint32_t b) { return ReadWords(b, 3); }
    std::vector<uint32_t> Expected(uint32_t point) {
        std::vector<uint32_t> r;
        for (uint32_t i = 0; i < 3; ++i) r.push_back(ReadGuestU32(point + 4 + 4 * i) ^ 0x00800000);
        return r;
    }
    // Turns one 48-byte frame into the 4 by 4 matrix the routine should build. The origin (floats
    // 0 to 2) becomes the last column, each axis becomes a row, and the bottom row is 0, 0, 0, 1.
    std::vector<uint32_t> FrameMatrix(uint32_t j) {
        const uint32_t f = frames + 48 * j;
        std::vector<uint32_t> m;
        for (uint32_t row = 0; row < 3; ++row) {
            for (uint32_t c = 0; c < 3; ++c) m.push_back(ReadGuestU32(f + 12 + 12 * row + 4 * c));
            m.push_back(ReadGuestU32(f + 4 * row));
        }
        for (uint32_t w : {0u, 0u, 0u, 0x3f800000u}) m.push_back(w);
        return m;
    }
};

TEST_F(PointTest, KindTwoTakesTheSlotsAboveTheThreshold) {
    Build();
    // Slot 0 at the threshold (out), 1 above it (frame 3), 2 a NaN (out), 3 above (frame 1).
    uint32_t point = Point(element + 124, 2, {2, 3, 0, 1}, {0.3125f, 0.3126f, std::nanf(""), 5.0f});
    uint32_t buffer = AllocData(12);
    EXPECT_EQ(CallThiscall(kPointCompute, instance, {actor, point, buffer, 0, 0}), 1u);
    ASSERT_EQ(transforms.size(), 1u);
    const Transform& t = transforms[0];
    EXPECT_EQ(t.point, point);
    auto matrix = [](const std::vector<uint32_t>& all, uint32_t i) {
        return std::vector<uint32_t>(all.begin() + 16 * i, all.begin() + 16 * i + 16);
    };
    const std::vector<uint32_t> zero(16, 0);
    EXPECT_EQ(matrix(t.a, 0), zero);
    EXPECT_EQ(matrix(t.a, 1), FrameMatrix(3));
    EXPECT_EQ(matrix(t.a, 2), zero);
    EXPECT_EQ(matrix(t.a, 3), FrameMatrix(1));
    EXPECT_EQ(matrix(t.b, 0), zero);
    EXPECT_EQ(matrix(t.b, 1), ReadWords(matrices + 64 * 3, 16));
    EXPECT_EQ(matrix(t.b, 3), ReadWords(matrices + 64 * 1, 16));
    // M: the identity with x mirrored.
    std::vector<uint32_t> m(16, 0);
    m[0] = 0xbf800000;
    m[5] = m[10] = m[15] = 0x3f800000;
    EXPECT_EQ(t.m, m);
    EXPECT_EQ(Buffer(buffer), Expected(point));
    // A and B are locals of the routine, so their addresses follow from the stack top. They are
    // 0x100 apart, just the 4 * 64 bytes of one array, so writing a fifth matrix to B would run
    // into A.
    const uint32_t a = kStackTop - 0x1c - 0x130, b = kStackTop - 0x1c - 0x230;
    // The arrays are destroyed in the reverse order of their construction. The state rises to 1
    // once A exists and is back at 0 before A is destroyed, so that an exception at any of these
    // points destroys no array twice.
    EXPECT_EQ(iterators, (std::vector<Iterator>{{0, a, 64, 4, kMatrixZero, kNoop, 0},
                                                {0, b, 64, 4, kMatrixZero, kNoop, 1},
                                                {1, b, 64, 4, kNoop, 0, 1},
                                                {1, a, 64, 4, kNoop, 0, 0}}));
    ASSERT_EQ(allocator_calls.size(), 2u);
    EXPECT_EQ(allocator_calls[0].slot, 0);
    EXPECT_EQ(allocator_calls[0].size, 64u);
    EXPECT_EQ(allocator_calls[0].tag, 0x2295b8u);
    EXPECT_EQ(allocator_calls[1].slot, 2);
    // The block that is freed must be the one allocated for M: one allocation, one release, on the
    // path that succeeds.
    EXPECT_EQ(allocator_calls[1].block, allocator_calls[0].result);
    // All four slots taken, each matrix beside the next one filled.
    Point(point, 2, {3, 0, 2, 1}, {1.0f, 2.0f, 3.0f, 4.0f});
    transforms.clear();
    EXPECT_EQ(CallThiscall(kPointCompute, instance, {actor, point, buffer, 0, 0}), 1u);
    ASSERT_EQ(transforms.size(), 1u);
    for (uint32_t i = 0; i < 4; ++i) {
        // The frame numbers are a permutation, 3, 0, 2, 1, so slot i and frame j differ for slots
        // 0, 1 and 3. Filling by frame number instead of by slot would fail there.
        const uint32_t j = std::array<uint32_t, 4>{3, 0, 2, 1}[i];
        EXPECT_EQ(matrix(transforms[0].a, i), FrameMatrix(j)) << i;
        EXPECT_EQ(matrix(transforms[0].b, i), ReadWords(matrices + 64 * j, 16)) << i;
    }
    // No weight above the threshold: no slot taken, A and B stay zero matrices.
    Point(point, 2, {2, 3, 0, 1}, {0.3125f, -1.0f, 0.0f, std::nanf("")});
    transforms.clear();
    assigns.clear();
    EXPECT_EQ(CallThiscall(kPointCompute, instance, {actor, point, buffer, 0, 0}), 1u);
    ASSERT_EQ(transforms.size(), 1u);
    EXPECT_TRUE(assigns.empty());
    EXPECT_EQ(transforms[0].a, std::vector<uint32_t>(64, 0));
    EXPECT_EQ(transforms[0].b, std::vector<uint32_t>(64, 0));
    EXPECT_EQ(Buffer(buffer), Expected(point));
}

TEST_F(PointTest, TheTransformMatrixFollowsTheFlags) {
    Build();
    // M's block with a guard word after its 64 bytes.
    const uint32_t block = AllocData(68);
    WriteWords(block + 64, {0x6464D00D});
    // Replaces the allocator's first slot so that the guarded block is handed out. The block is
    // entered in heap_blocks by hand, as the fixture's own allocator does not know it and the
    // routine will release it.
    WriteWords(ReadGuestU32(ReadGuestU32(0x2961a0)), {FakeAt(Stdcall(2, [this, block](GuestContext*, const std::vector<uint32_t>&) {
                   heap_blocks[block] = 64;
                   return block;
               }))});
    uint32_t point = Point(element + 124 + 36, 1, {1, 1, 1, 1}, {9, 9, 9, 9});
    uint32_t buffer = AllocData(12);
    // Keep-x: the identity; no slot taken for kind 1.
    EXPECT_EQ(CallThiscall(kPointCompute, instance, {actor, point, buffer, 1, 0}), 1u);
    std::vector<uint32_t> identity(16, 0);
    identity[0] = identity[5] = identity[10] = identity[15] = 0x3f800000;
    EXPECT_EQ(transforms.back().m, identity);
    EXPECT_TRUE(assigns.empty());
    EXPECT_EQ(transforms.back().a, std::vector<uint32_t>(64, 0));
    // The actor frame: the mesh frame's axes as columns, row 0 negated; keep-x not used.
    EXPECT_EQ(CallThiscall(kPointCompute, instance, {actor, point, buffer, 0, 1}), 1u);
    std::vector<uint32_t> want;
    for (uint32_t row = 0; row < 3; ++row) {
        // Axis c becomes column c, the transpose of what FrameMatrix does for the frames in A. Row
        // 0 has its three axis parts negated by the sign bit, which mirrors x, while the origin in
        // the fourth column keeps its sign.
        for (uint32_t c = 0; c < 3; ++c)
            want.push_back(ReadGuestU32(holder + 64 + 12 * c + 4 * row) ^ (row == 0 ? 0x80000000u : 0));
        want.push_back(ReadGuestU32(holder + 52 + 4 * row));
    }
    for (uint32_t w : {0u, 0u, 0u, 0x3f800000u}) want.push_back(w);
    EXPECT_EQ(transforms.back().m, want);
    EXPECT_EQ(Buffer(buffer), Expected(point));
    EXPECT_EQ(ReadGuestU32(block + 64), 0x6464D00Du);
}

TEST_F(PointTest, RefusalsReturnZeroAndKeepOnlyTheLocationCopy) {
    Build();
    uint32_t point = Point(element + 124, 2, {0, 0, 0, 0}, {1, 1, 1, 1});
    uint32_t buffer = AllocData(12);
    const std::vector<uint32_t> location = ReadWords(actor + 620, 3);
    // Runs a call that must return 0 and checks what is left in the buffer. With the actor frame
    // asked for, the actor's location is copied there before any check, so it remains after a
    // refusal; without it the old words must survive.
    auto refused = [&](uint32_t actor_frame) {
        WriteWords(buffer, {0xAAAA0001, 0xAAAA0002, 0xAAAA0003});
        EXPECT_EQ(CallThiscall(kPointCompute, instance, {actor, point, buffer, 0, actor_frame}), 0u);
        EXPECT_EQ(Buffer(buffer),
                  actor_frame ? location : (std::vector<uint32_t>{0xAAAA0001, 0xAAAA0002, 0xAAAA0003}));
    };
    // No frame array while a frame set exists.
    WriteWords(holder + 44, {0});
    refused(1);
    refused(0);
    WriteWords(holder + 44, {frames});
    // An owner that is followed and not ready.
    uint32_t owner = AllocData(1200);
    WriteWords(owner + 788, {0});   // no object3224 yet, no lookup entry, +1092 clear
    WriteWords(owner + 160, {0});
    WriteGuestU8(owner + 1092, 0);
    WriteWords(actor + 460, {owner});
    WriteBytes(actor + 448, "\x01", 1);
    refused(1);
    WriteBytes(actor + 448, "\x00", 1);
    EXPECT_TRUE(transforms.empty());
    // Kind 0.
    WriteWords(point, {0});
    refused(1);
    // No constructor was recorded in any refusal so far, so the test for kind 0 also comes before
    // the matrix arrays are built and there is nothing to clean up.
    EXPECT_TRUE(iterators.empty());
    // The kind-2 rejection: hidden, no lookup entry, bit 1 of +1092.
    WriteWords(point, {2});
    WriteBytes(actor + 394, "\x01", 1);
    WriteBytes(actor + 1092, "\x02", 1);
    refused(1);
    // This refusal comes late, when both arrays and M's block exist. Two constructions, two
    // destructions and a release through slot 2 show that it goes through the same cleanup as a
    // success.
    EXPECT_EQ(iterators.size(), 4u);
    EXPECT_EQ(allocator_calls.back().slot, 2);
    EXPECT_TRUE(transforms.empty());
    // The owner's part of the rejection.
    WriteBytes(actor + 1092, "\x00", 1);
    // The actor's own byte is now clear, so the refusal comes from the owner at +460 having bit 1
    // set. The owner is looked at here although the follow flag at +448 is clear.
    WriteBytes(owner + 1092, "\x02", 1);
    refused(1);
    // With these two words set the owner's bit no longer counts, although it is still set. The
    // same call now succeeds, and the case after it depends on the actor's byte alone.
    WriteWords(owner + 160, {1});
    WriteWords(owner + 780 + 8, {holder});
    EXPECT_EQ(CallThiscall(kPointCompute, instance, {actor, point, buffer, 0, 1}), 1u);
    // Bit 0 of +1092 alone does not reject the actor.
    WriteBytes(actor + 1092, "\x01", 1);
    EXPECT_EQ(CallThiscall(kPointCompute, instance, {actor, point, buffer, 0, 1}), 1u);
}

TEST_F(PointTest, AssertionsOfTheWorker) {
    Build();
    uint32_t buffer = AllocData(12);
    WriteWords(actor + 784, {0});  // no frame set while the element has matrices
    uint32_t point = Point(element + 124, 1, {0, 0, 0, 0}, {0, 0, 0, 0});
    CallThiscall(kPointCompute, instance, {actor, point, buffer, 0, 0});
    ASSERT_EQ(logs.size(), 1u);
    // The log line comes before the assertion and names the actor: 7 from actor +32 selects the
    // table entry at byte 28, and the text starts 12 bytes into that entry.
    EXPECT_EQ(logs[0].args, (std::vector<uint32_t>{0x2961900F, 0x23ee70, ReadGuestU32(ReadGuestU32(0x381030) + 28) + 12}));
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23ee58, 0x23eaec, 798}));
    // A zero point record.
    WriteWords(actor + 784, {AllocData(48)});
    asserts.clear();
    CallThiscall(kPointCompute, instance, {actor, 0, buffer, 0, 0});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x23eeb4, 0x23eaec, 774}));
    // The point getters on an actor without a mesh instance: should the report return, the
    // frames would be updated and the point worked out in an instance at address 0, so the
    // program stops right after it.
    WriteWords(actor + 780, {0});
    const struct {
        uint32_t line;
        const char* name;
        std::function<void()> call;
    } getters[] = {{735, "actor_mesh_point_a_get", [&] { CallThiscall(kPointA, actor, {0, buffer, 0}); }},
                   {755, "actor_mesh_point_b_get", [&] { CallThiscall(kPointB, actor, {0, buffer}); }}};
    for (const auto& g : getters) {
        // The call runs in a death test's child process, where recorded assertions would be lost
        // to this one. The fake therefore prints them to stderr, and one pattern checks both the
        // report and the stop that follows it.
        EXPECT_DEATH(
            {
                Fake(0x31720, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                         std::fprintf(stderr, "assertion: 0x%x 0x%x %u\n", a[0], a[1], a[2]);
                         return 0u;
                     }));
                g.call();
            },
            "assertion: 0x23eeec 0x23eaec " + std::to_string(g.line) + "\n.*cannot go on: " + g.name +
                ": the actor has no mesh instance");
    }
}

TEST_F(PointTest, TableAndTriangleIndices) {
    Build();
    uint32_t buffer = AllocData(36);
    for (uint32_t i : {0u, 128u, 159u, 254u}) Point(element + 124 + 36 * i, 1, {0, 0, 0, 0}, {0, 0, 0, 0});
    // The arithmetic behind the comment: 124 + 36 * 255 = 9304. The 255 table records end exactly
    // where the triangle records begin, so index 255 of point A reads the first triangle's first
    // point.
    Point(element + 9304, 1, {0, 0, 0, 0}, {0, 0, 0, 0});  // record 255, the first triangle record
    struct Row {
        uint32_t routine, index, update, result, point;
    };
    // The rows sit on both sides of each limit. Point A accepts up to 255 and refuses 256. Point B
    // accepts 0 to 31, which are records 128 to 159 of the same table since 124 + 36 * 128 = 4732,
    // and refuses 32 and -1.
    const Row rows[] = {{kPointA, 254, 0, 1, element + 124 + 36 * 254}, {kPointA, 255, 1, 1, element + 9304},
                        {kPointA, 256, 1, 0, 0},
                        {kPointA, 1, 1, 0, 0},  // an empty record
                        {kPointB, 0, 1, 1, element + 4732}, {kPointB, 31, 1, 1, element + 4732 + 36 * 31},
                        {kPointB, 32, 0, 0, 0}, {kPointB, 0xFFFFFFFF, 0, 0, 0}};
    for (const Row& r : rows) {
        transforms.clear();
        updates.clear();
        WriteWords(buffer, {0xBBBB0001, 0xBBBB0002, 0xBBBB0003});  // each row writes its own result
        const uint32_t got = r.routine == kPointA ? CallThiscall(kPointA, actor, {r.index, buffer, r.update})
                                                  : CallThiscall(kPointB, actor, {r.index, buffer});
        EXPECT_EQ(got, r.result) << r.index;
        EXPECT_EQ(transforms.size(), r.result) << r.index;
        if (r.result) {
            EXPECT_EQ(transforms[0].point, r.point);
            EXPECT_EQ(Buffer(buffer), Expected(r.point));
        }
        // Frames are updated just for a point that exists: a refused index leaves the list empty
        // even with the update flag set. Point B takes no such flag and updates on each of its
        // successful rows, so those rows say 1.
        const bool updated = r.result && r.update;
        EXPECT_EQ(updates, updated ? (std::vector<std::vector<uint32_t>>{{instance, actor, 0, 0xFFFFFFFE}})
                                   : std::vector<std::vector<uint32_t>>{})
            << r.index;
    }
    // Triangles: 44 the last entry, 45 and -1 refused.
    const uint32_t t44 = element + 9304 + 108 * 44;
    // A triangle entry is three point records of 36 bytes each, 108 in all. Every one of the three
    // needs a kind other than 0 for the entry to be used.
    for (uint32_t k = 0; k < 3; ++k) Point(t44 + 36 * k, 1, {0, 0, 0, 0}, {0, 0, 0, 0});
    updates.clear();
    transforms.clear();
    EXPECT_EQ(CallThiscall(kTrianglePoints, instance, {actor, 44, buffer, 1, 1, 1}), 1u);
    EXPECT_EQ(updates, (std::vector<std::vector<uint32_t>>{{instance, actor, 0, 0xFFFFFFFE}}));
    ASSERT_EQ(transforms.size(), 3u);
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(ReadWords(buffer + 12 * k, 3), Expected(t44 + 36 * k));
    // The last argument is 1 as before, so the frames are updated again. With the fourth and fifth
    // arguments now 0 and not 1, the last word handed to the update changes from 0xFFFFFFFE to
    // 0xFFFFFFFF.
    EXPECT_EQ(CallThiscall(kTrianglePoints, instance, {actor, 44, buffer, 0, 0, 1}), 1u);
    EXPECT_EQ(updates.back(), (std::vector<uint32_t>{instance, actor, 0, 0xFFFFFFFF}));
    transforms.clear();
    for (uint32_t index : {45u, 0xFFFFFFFFu}) EXPECT_EQ(CallThiscall(kTrianglePoints, instance, {actor, index, buffer, 0, 0, 1}), 0u);
    EXPECT_TRUE(transforms.empty());
    // One failing point: all three still computed, the result 0.
    WriteWords(holder + 44, {0});
    EXPECT_EQ(CallThiscall(kTrianglePoints, instance, {actor, 44, buffer, 0, 0, 0}), 0u);
    // An empty record: nothing computed.
    WriteWords(holder + 44, {frames});
    // Clears the kind of the third point only. One empty record is enough to refuse the entry, and
    // it must happen before the first of the three points is computed.
    WriteWords(t44 + 72, {0});
    EXPECT_EQ(CallThiscall(kTrianglePoints, instance, {actor, 44, buffer, 0, 0, 0}), 0u);
    EXPECT_TRUE(transforms.empty());
    EXPECT_TRUE(asserts.empty());
}

// No block for M: the kind-2 rejection returns 0 and frees nothing; any other path would
// fill the matrix at address 0, and stops there.
TEST_F(PointTest, NoBlockForTheTransformMatrix) {
    Build();
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    WriteWords(vtable, {FakeAt(Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
    uint32_t point = Point(element + 124, 2, {0, 0, 0, 0}, {1, 1, 1, 1});
    uint32_t buffer = AllocData(12);
    WriteBytes(actor + 394, "\x01", 1);
    WriteBytes(actor + 1092, "\x02", 1);
    // Guest address 0 can be written here, so a matrix stored through the null block would not
    // fault. Marking the page first makes such a store visible.
    for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(4 * i, 0x2E200000 + i);  // the zero page, not cleared
    EXPECT_EQ(CallThiscall(kPointCompute, instance, {actor, point, buffer, 0, 0}), 0u);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(ReadGuestU32(4 * i), 0x2E200000 + i);
    // The replaced slot does not record its calls, so an empty list means that no release was
    // made. The four iterator calls show that the arrays were destroyed all the same.
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_EQ(iterators.size(), 4u);
    WriteBytes(actor + 1092, "\x00", 1);
    EXPECT_DEATH(CallThiscall(kPointCompute, instance, {actor, point, buffer, 0, 0}),
                 "cannot go on: mesh_influence_point_compute: no block for the transform matrix");
}

// The secondary entries of the worker and of the triangle points, with the frame laid out
// as the body leaves it.
TEST_F(PointTest, SecondaryEntries) {
    Build();
    uint32_t point = Point(element + 124, 1, {0, 0, 0, 0}, {0, 0, 0, 0});
    uint32_t buffer = AllocData(12);
    // Enters the worker at a given address with the frame its prologue and earlier steps would
    // have left. It checks that the stack, ebp and esi come back right, and returns eax for the
    // caller to judge.
    auto enter = [&](uint32_t entry, uint32_t eax, uint32_t actor_frame = 0) {
        PrepareCall({actor, point, buffer, 1, actor_frame});
        // The guard frame as the prologue builds it.
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, ctx.ebp);
        ctx.ebp = ctx.esp;
        const uint32_t frame_ebp = ctx.ebp;
        ctx.esp -= 0xC + 0x264 + 12;
        // The guard state must agree with the entry: 0 where no array exists yet, 1 where A
        // exists, 2 where both do. A wrong value would make the cleanup of an exception destroy
        // the wrong arrays.
        WriteGuestU32(frame_ebp - 4, entry == 0x61e90 ? 0 : entry == 0x61f42 ? 1 : 2);
        WriteGuestU32(frame_ebp - 8, 0x19c97c);
        WriteGuestU32(frame_ebp - 12, ReadGuestU32(kpcr));
        WriteGuestU32(kpcr, frame_ebp - 12);
        WriteGuestU32(frame_ebp - 0x10, ctx.esp);
        WriteGuestU32(ctx.esp + 8, kSentinelEbx);
        WriteGuestU32(ctx.esp + 4, kSentinelEsi);
        WriteGuestU32(ctx.esp, kSentinelEdi);
        WriteGuestU32(frame_ebp - 0x30, element);
        // The address of M's block is given in this local as well as in eax, so an entry finds it
        // whichever of the two it reads. For 0x61e90 the value does not matter, since the block is
        // allocated later.
        WriteGuestU32(frame_ebp - 0x20, eax);
        ctx.esi = instance;
        ctx.edi = actor;
        ctx.ebx = point;
        ctx.eax = eax;
        ctx.ecx = 0x0BADBAD2;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop) << std::hex << entry;
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        return ctx.eax;
    };
    uint32_t m = AllocData(64);
    for (uint32_t entry : {0x61e90u, 0x61f42u, 0x61f79u, 0x61f88u}) {
        transforms.clear();
        iterators.clear();
        // Entered again for every entry, since each run releases the block and the release takes
        // it off the list. The 0xCCCC fill lets the later check see that M was cleared.
        heap_blocks[m] = 64;
        for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(m + 4 * i, 0xCCCC0000 + i);
        EXPECT_EQ(enter(entry, m), 1u) << std::hex << entry;
        ASSERT_EQ(transforms.size(), 1u);
        EXPECT_EQ(Buffer(buffer), Expected(point));
        // Counts the constructions still to come from each entry: 2, 1 or 0. Both destructions
        // follow in every case, so the total is 4, 3 or 2 calls.
        const size_t built = entry == 0x61e90 ? 2 : entry == 0x61f42 ? 1 : 0;
        EXPECT_EQ(iterators.size(), built + 2) << std::hex << entry;
        if (entry == 0x61f79 || entry == 0x61f88) EXPECT_EQ(transforms[0].m[1], 0u);  // M cleared, then filled
    }
    // 0x61e90 begins after the location copy: an actor that is not ready refuses there,
    // before the dispatch, and the buffer keeps what it held.
    const uint32_t kept_holder = ReadGuestU32(actor + 788);
    WriteGuestU32(actor + 788, 0);
    WriteWords(buffer, {0xAAAA0001, 0xAAAA0002, 0xAAAA0003});
    transforms.clear();
    iterators.clear();
    // The actor frame is asked for, yet the buffer keeps its marks, because the copy of the
    // location lies before this entry.
    EXPECT_EQ(enter(0x61e90, 0x0BADBAD4, 1), 0u);
    EXPECT_EQ(Buffer(buffer), (std::vector<uint32_t>{0xAAAA0001, 0xAAAA0002, 0xAAAA0003}));
    EXPECT_TRUE(transforms.empty() && iterators.empty());
    WriteGuestU32(actor + 788, kept_holder);
    // The triangle points from the test of the kinds: edi = the entry.
    const uint32_t t = element + 9304 + 108 * 3;
    for (uint32_t k = 0; k < 3; ++k) Point(t + 36 * k, 1, {0, 0, 0, 0}, {0, 0, 0, 0});
    uint32_t nine = AllocData(36);
    // The index argument is junk: from this entry on the triangle is taken from edi, so the
    // argument must not be read again.
    PrepareCall({actor, 0x0BADBAD3, nine, 1, 0, 0});
    for (uint32_t r : {kSentinelEbx, kSentinelEsi, kSentinelEdi}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, r);
    }
    ctx.esi = instance;
    ctx.edi = t;
    transforms.clear();
    LookupGuestFunction(0x62490)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(transforms.size(), 3u);
    EXPECT_EQ(ReadWords(nine + 24, 3), Expected(t + 72));
}

// ---- release, object3224 creation ----

TEST_F(MeshTest, ReleaseTwice) {
    std::vector<uint32_t> destroyed;
    Fake(kResourceRelease, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {
             // Stands for the release of a resource by its slot, the word after the kind in the
             // mesh data. Slots 0 to 7 succeed and are then marked -2, so a second release of the
             // same data finds nothing and returns 0.
             const int32_t slot = static_cast<int32_t>(ReadGuestU32(a[0] + 4));
             if (slot < 0 || slot >= 8) return 0u;
             WriteGuestU32(a[0] + 4, 0xFFFFFFFE);
             return 1u;
         }));
    Fake(kElementDestroy, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             destroyed.push_back(c->ecx);
             return 0u;
         }));
    uint32_t element = Element();
    uint32_t o = MeshObject(2, element), m = Instance(o);
    // The element is entered as a heap block of its own size, because the release is expected to
    // hand it back to the allocator after destroying it.
    heap_blocks[element] = 14164;
    WriteWords(ReadGuestU32(o + 40) + 4, {5});
    EXPECT_EQ(CallThiscall(kRelease, m), 1u);
    EXPECT_EQ(destroyed, (std::vector<uint32_t>{element}));
    ASSERT_FALSE(allocator_calls.empty());
    EXPECT_EQ(allocator_calls.back().slot, 2);
    EXPECT_EQ(allocator_calls.back().block, element);
    // The slot is now -2, so the routine returns 0 and must not go near the element, which has
    // been destroyed and freed already.
    EXPECT_EQ(CallThiscall(kRelease, m), 0u);
    EXPECT_EQ(destroyed.size(), 1u);
    // A released slot without a current element.
    WriteWords(ReadGuestU32(o + 40) + 4, {7});
    // Index 3 lies outside the single element, so dispatch yields none. The slot is still released
    // and the result is 1, but there is nothing to destroy.
    EXPECT_EQ(CallThiscall(kRelease, Instance(o, 3)), 1u);
    EXPECT_EQ(destroyed.size(), 1u);
}

TEST_F(MeshTest, Object3224Creation) {
    std::vector<std::vector<uint32_t>> allocations, constructs;
    uint32_t allocated = 0;
    Fake(kTransientPackage, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x3850680Fu; }));
    // Returns whatever allocated holds, so the test first plays a failed allocation with 0 and
    // then a successful one.
    Fake(kObjectAllocate, Cdecl(7, [&](GuestContext*, const std::vector<uint32_t>& a) {
             allocations.push_back(a);
             return allocated;
         }));
    // The result differs from the address passed in, so the test can tell that the routine stores
    // and returns what the constructor gave back and not the allocated address.
    Fake(kConstructA, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             constructs.push_back({c->ecx, a[0], a[1]});
             return c->ecx ^ 0x10;
         }));
    uint32_t record = Record(0x3224, 0);
    WriteWords(kClass3224Global, {record});
    WriteWords(0x296194, {0x2961940F});
    uint32_t out = AllocData(4), m = Instance(0);
    WriteWords(out, {0xAAAAAAAA});
    EXPECT_EQ(CallThiscall(kCreate3224, m, {out, 0x5E7}), 0u);
    // The output word is set to 0 when the allocation fails, not left at its old value, so the
    // caller can tell from it alone that no object was made.
    EXPECT_EQ(ReadGuestU32(out), 0u);
    EXPECT_EQ(allocations, (std::vector<std::vector<uint32_t>>{{record, 0x3850680F, 0, 0, 0, 0x2961940F, 0}}));
    EXPECT_TRUE(constructs.empty());
    allocated = AllocData(3224);
    EXPECT_EQ(CallThiscall(kCreate3224, m, {out, 0x5E7}), allocated ^ 0x10);
    EXPECT_EQ(ReadGuestU32(out), allocated ^ 0x10);
    EXPECT_EQ(constructs, (std::vector<std::vector<uint32_t>>{{allocated, m, 0x5E7}}));
}

// ---- the frame of triangle entry 6 ----

struct TriangleFrameTest : PointTest {
    void SetUp() override {
        PointTest::SetUp();
        // Records each vector before it is changed, then scales it. Below a squared length of 1e-8
        // it returns 0 and leaves the vector as it is, the case the degenerate triangle relies on.
        Fake(kSafeNormal, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 normals.push_back(ReadWords(c->ecx, 3));
                 float v[3] = {F(c->ecx), F(c->ecx + 4), F(c->ecx + 8)};
                 const double len2 = double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2];
                 if (len2 < 1e-8) return 0u;
                 for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(c->ecx + 4 * i, U(Normalised(v[i], len2)));
                 return 1u;
             }));
        class2480 = Record(0x2480, 0);
        WriteWords(kClass2480Global, {class2480});
    }
    // Scales to a length of 0.8125 and not 1, so the expected values depend on this routine having
    // run. A component of 3 in a vector of length 5 becomes 3 * 0.8125 / 5 = 0.4875.
    static float Normalised(float v, double len2) { return static_cast<float>(v * (0.8125 / std::sqrt(len2))); }
    uint32_t class2480 = 0;
    std::vector<std::vector<uint32_t>> normals;

    // An actor2480 (through a subclass) with triangle entry 6 at the given points.
    void BuildTriangle(const float (&p)[9]) {
        // The order matters: the actor must be complete, with its class set, before AllocBig
        // copies its first 1200 bytes into the larger record and makes that one the actor.
        Build();
        uint32_t sub = Record(0x2481, class2480);
        WriteWords(actor + 36, {sub});
        AllocBig();
        SetPoints(p);
        WriteWords(element + 52, {3, 10, 20});  // Q, c1, c2
    }
    // Triangle entry 6's records, placed so that the point transform gives p.
    void SetPoints(const float (&p)[9]) {
        // Entry 6 begins at 9304 + 108 * 6 = 9952 in the element. Flipping the exponent bit here
        // is undone by the same flip in the transform fake, so the routine sees exactly the points
        // in p.
        const uint32_t t = element + 9304 + 108 * 6;
        for (uint32_t k = 0; k < 3; ++k) {
            Point(t + 36 * k, 1, {0, 0, 0, 0}, {0, 0, 0, 0});
            for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(t + 36 * k + 4 + 4 * i, U(p[3 * k + i]) ^ 0x00800000);
        }
    }
    void AllocBig() {
        uint32_t big = AllocData(2480);
        std::memcpy(GuestPtr(big), GuestPtr(actor), 1200);
        WriteWords(big + 2288, {0});   // no value object: the value is the image's
        actor = big;
    }
    uint32_t Frame() {
        uint32_t tf = AllocData(60);
        // Fills all 15 words with marks, so a test sees whether a word was reset, computed or left
        // alone.
        for (uint32_t i = 0; i < 15; ++i) WriteWords(tf + 4 * i, {0x7F7F0000 + i});
        return tf;
    }
    void SetBytes(std::array<uint8_t, 4> b) { WriteBytes(actor + 2296, b.data(), 4); }
    // The frame as the routine leaves it when no index is found: four indices of -1, two values of
    // 0, and three axes equal to the identity. The tests compare it as a whole.
    static std::vector<uint32_t> ResetFrame() {
        return {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0x3f800000, 0, 0, 0, 0x3f800000, 0, 0, 0,
                0x3f800000};
    }
};

TEST_F(TriangleFrameTest, EdgesNormalAndOwnIndices) {
    std::mt19937 rng(1391);
    std::uniform_real_distribution<float> d(-50, 50);
    const float first[9] = {};
    BuildTriangle(first);
    uint32_t tf = Frame(), value_memory = AllocData(148);
    for (int round = 0; round < 1000; ++round) {
        float p[9];
        for (float& v : p) v = d(rng);
        SetPoints(p);
        // The bytes are read as signed: 0xFF is -1, 0xFE is -2 and 0x80 is -128. In the frame they
        // come out in the order second, third, first, fourth, and 9 below the count of 10 is the
        // one in range.
        SetBytes({9, 0xFF, 0xFE, 0x80});  // +2296 below c1
        WriteFloat(actor + 2476, 0.4375f);
        // Odd rounds have a value object, whose float at +144 is used; even rounds have none and
        // fall back to the default of 0.8125. The pointer is written every round because the actor
        // is reused.
        uint32_t value_holder = round % 2 ? value_memory : 0;
        if (value_holder) WriteFloat(value_holder + 144, -6.5f);
        WriteWords(actor + 2288, {value_holder});
        normals.clear();
        CallThiscall(kTriangleFrame, instance, {tf, actor, 0, 0});
        const float c = -1.375f;
        // Only x is multiplied by the constant, as -1.375 * (p1.x - p0.x); y and z are plain
        // differences. Both edges start from the first point.
        float e1[3] = {c * (p[3] - p[0]), p[4] - p[1], p[5] - p[2]};
        float e2[3] = {c * (p[6] - p[0]), p[7] - p[1], p[8] - p[2]};
        ASSERT_EQ(normals.size(), 2u);
        EXPECT_EQ(normals[0], (std::vector<uint32_t>{U(e1[0]), U(e1[1]), U(e1[2])}));
        EXPECT_EQ(normals[1], (std::vector<uint32_t>{U(e2[0]), U(e2[1]), U(e2[2])}));
        for (float* e : {e1, e2}) {
            const double len2 = double(e[0]) * e[0] + double(e[1]) * e[1] + double(e[2]) * e[2];
            for (int i = 0; i < 3; ++i) e[i] = Normalised(e[i], len2);
        }
        // The two products and their difference stay in double and are rounded once at the end.
        // Rounding each product to float would give other last bits, and the test compares bits.
        auto cross = [](float a, float b, float c2, float d2) { return static_cast<float>(double(a) * b - double(c2) * d2); };
        const float n[3] = {cross(e1[1], e2[2], e1[2], e2[1]), cross(e1[2], e2[0], e1[0], e2[2]),
                            cross(e1[0], e2[1], e1[1], e2[0])};
        // The normal is the cross product of the two shortened edges and is not scaled itself,
        // which agrees with the two recorded calls, one per edge. It stands before the edges in
        // the frame.
        const std::vector<uint32_t> want{0xFFFFFFFF, 0xFFFFFFFE, 9, 0xFFFFFF80, U(0.4375f),
                                         value_holder ? U(-6.5f) : U(0.8125f), U(n[0]), U(n[1]), U(n[2]), U(e1[0]),
                                         U(e1[1]), U(e1[2]), U(e2[0]), U(e2[1]), U(e2[2])};
        ASSERT_EQ(ReadWords(tf, 15), want) << round;
    }
}

TEST_F(TriangleFrameTest, IndicesFromTheFrameSetRecords) {
    const float p[9] = {0, 0, 0, 1, 2, 3, 4, 5, 6};
    BuildTriangle(p);
    SetBytes({10, 20, 20, 10});  // each equal to its count: out of range
    uint32_t list = AllocData(24), records[7];
    // The records hold two indices, at +84 and +88, both -1 at first and so out of range. The
    // first record serves as the entry and the other six fill the list.
    for (uint32_t& r : records) {
        r = AllocData(92);
        WriteWords(r + 84, {0xFFFFFFFF, 0xFFFFFFFF});
    }
    for (uint32_t k = 0; k < 6; ++k) WriteWords(list + 4 * k, {records[1 + k]});
    uint32_t tf = Frame();
    // No entry: the reset frame stays.
    CallThiscall(kTriangleFrame, instance, {tf, actor, 0, list});
    EXPECT_EQ(ReadWords(tf, 15), ResetFrame());
    // No record in range.
    CallThiscall(kTriangleFrame, instance, {tf, actor, records[0], list});
    EXPECT_EQ(ReadWords(tf, 15), ResetFrame());
    // The entry matches through +84; list record 2 would match later but its word is 0;
    // list record 4 matches through +88 alone with i1 = -1: r and s from byte +2296.
    WriteWords(records[0] + 84, {9, 0xFFFFFFFF});
    // List record 2 has two usable indices but its word at actor +136 + 4 * 2 is 0, so it must be
    // passed over. List record 4 offers just 19, which fits the second count of 20 but would not
    // fit the first count of 10.
    WriteWords(records[3] + 84, {3, 4});
    WriteWords(records[5] + 84, {0xFFFFFFFF, 19});
    WriteWords(actor + 136, {1, 1, 0, 1, 1, 1});
    CallThiscall(kTriangleFrame, instance, {tf, actor, records[0], list});
    auto head = [&] { return ReadWords(tf, 6); };
    // The first two indices are 19 from list record 4. The other two are 10, the byte at +2296,
    // although 10 is out of range on its own: it is copied without a further check.
    EXPECT_EQ(head(), (std::vector<uint32_t>{19, 19, 10, 10, U(0.8125f), U(0.8125f)}));
    // Clears the word for list record 4, so no list record matches any more. The entry's own index
    // 9 now fills the last two places and the first two become -1.
    WriteWords(actor + 136 + 16, {0});
    CallThiscall(kTriangleFrame, instance, {tf, actor, records[0], list});
    EXPECT_EQ(head(), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 9, 9, U(0.8125f), U(0.8125f)}));
    // Index 0 is in range.
    WriteWords(records[0] + 84, {0, 0xFFFFFFFF});
    CallThiscall(kTriangleFrame, instance, {tf, actor, records[0], list});
    EXPECT_EQ(head(), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 0, 0, U(0.8125f), U(0.8125f)}));
    // A negative count puts its pair out of range.
    WriteWords(element + 56, {0xFFFFFFFF});
    // A count of -1 must compare as a signed number. Taken as unsigned it would be huge, and index
    // 0 of the entry would pass.
    tf = Frame();
    CallThiscall(kTriangleFrame, instance, {tf, actor, records[0], list});
    EXPECT_EQ(ReadWords(tf, 15), ResetFrame());
    // Q = 0: nothing computed.
    WriteWords(element + 56, {10});
    WriteWords(element + 52, {0});
    normals.clear();
    CallThiscall(kTriangleFrame, instance, {tf, actor, records[0], list});
    EXPECT_TRUE(normals.empty());
    // Not an actor2480.
    WriteWords(element + 52, {3});
    // A chain of two class records that does not contain class2480. Q was put back to 3 just
    // before, so the class alone stops the routine here.
    WriteWords(actor + 36, {Record(0x2482, Record(0x2483, 0))});
    CallThiscall(kTriangleFrame, instance, {tf, actor, records[0], list});
    EXPECT_TRUE(normals.empty());
}

// Without a triangle frame the edges and the normal are still worked out, and nothing is
// written for the frame.
TEST_F(TriangleFrameTest, NoFrameIsResetOrFilled) {
    const float p[9] = {0, 0, 0, 1, 2, 3, 4, 5, 6};
    BuildTriangle(p);
    SetBytes({9, 0xFF, 0xFE, 0x80});
    // Marks the words at address 0, where a frame address of 0 would put the result. They must be
    // unchanged at the end, while two calls show that the edges were still computed.
    std::vector<uint32_t> low;
    for (uint32_t i = 0; i < 15; ++i) {
        low.push_back(0x6D6D0000 + i);
        WriteGuestU32(4 * i, low.back());
    }
    CallThiscall(kTriangleFrame, instance, {0, actor, 0, 0});
    EXPECT_EQ(normals.size(), 2u);
    EXPECT_EQ(ReadWords(0, 15), low);
}

TEST_F(TriangleFrameTest, DegenerateTriangleAndTheSecondEdgeEntry) {
    const float p[9] = {3, 3, 3, 3, 3, 3, 3, 3, 3};
    BuildTriangle(p);
    SetBytes({0, 0xFF, 0xFF, 0xFF});
    uint32_t tf = Frame();
    CallThiscall(kTriangleFrame, instance, {0, actor, 0, 0});  // no frame: nothing stored
    CallThiscall(kTriangleFrame, instance, {tf, actor, 0, 0});
    // Each edge is zero, but its x is -1.375 * 0, which is -0.0 with the bits 0x80000000. The
    // length test leaves the edges unscaled, and the differences of zero products in the normal
    // come out as +0.
    EXPECT_EQ(ReadWords(tf + 24, 9), (std::vector<uint32_t>{0, 0, 0, 0x80000000, 0, 0, 0x80000000, 0, 0}));  // x scaled by a negative constant
    EXPECT_EQ(ReadWords(tf, 4), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF}));

    // Entry 0x62890: the points and E1 in the frame, own = 1; E2 onwards.
    PrepareCall({tf, actor, 0, 0});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, ctx.ebp);
    ctx.ebp = ctx.esp;
    const uint32_t fp = ctx.ebp;
    // The guard record (0xC), 0x68 bytes of locals and three saved registers. The points then go
    // to fp - 0x40, E1 to fp - 0x4c and the own flag to fp - 0x68, where the code behind this
    // entry reads them.
    ctx.esp -= 0xC + 0x68 + 12;
    WriteGuestU32(fp - 4, 0);
    WriteGuestU32(fp - 8, 0x19c9a0);
    WriteGuestU32(fp - 12, ReadGuestU32(kpcr));
    WriteGuestU32(kpcr, fp - 12);
    WriteGuestU32(fp - 0x10, ctx.esp);
    for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(ctx.esp + 4 * i, 0x5A5A0000 + i);
    const float points[9] = {1, 1, 1, 2, 2, 2, 1, 5, 1};
    for (uint32_t i = 0; i < 9; ++i) WriteGuestU32(fp - 0x40 + 4 * i, U(points[i]));
    for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(fp - 0x4c + 4 * i, U(0.0f));
    WriteGuestU32(fp - 0x68, 1);
    ctx.esi = instance;
    ctx.edi = actor;
    normals.clear();
    LookupGuestFunction(0x62890)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    ASSERT_EQ(normals.size(), 2u);
    // E2 runs from the first point (1, 1, 1) to the third (1, 5, 1): 4 in y, 0 in z, and in x
    // -1.375 * 0 = -0.0. Scaling (-0, 4, 0) to a length of 0.8125 gives the last three words of
    // the frame.
    EXPECT_EQ(normals[1], (std::vector<uint32_t>{U(-0.0f), U(4.0f), U(0.0f)}));
    EXPECT_EQ(ReadWords(tf + 48, 3), (std::vector<uint32_t>{U(-0.0f), U(0.8125f), U(0.0f)}));
}

// ---- the guard funclets ----

TEST_F(MeshTest, GuardFunclets) {
    // The returned address carries the low 24 bits of the object it was called on, so the check
    // below can tell whose name was asked for.
    Fake(kFullName, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return 0x0E000000u | (c->ecx & 0xFFFFFF); }));
    const uint32_t frame = kStackTop - 0x400, self = AllocData(8);
    // The funclets find the receiver in the local at frame - 0x14. It has to be in place before
    // the first one runs, because that one asks the object for its name.
    WriteGuestU32(frame - 0x14, self);
    for (uint32_t funclet : {0x60e88u, 0x61498u, 0x615c8u, 0x62300u, 0x623bau, 0x629f9u}) {
        history.clear();
        EnterUntilThrow(funclet, frame, frame - 0x100);
        ASSERT_FALSE(history.empty()) << std::hex << funclet;
        const uint32_t text = funclet == 0x60e88 ? 0x23ec2c : funclet == 0x61498 ? 0x23ed28 : funclet == 0x615c8 ? 0x23ed68
                              : funclet == 0x62300 ? 0x23ee18 : funclet == 0x623ba ? 0x23eebc : 0x23eef4;
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], text);
        // The funclet at 0x60e88 adds two lines, the routine's name and then the object's full
        // name; the others add the routine's name alone. The third argument of the second line is
        // compared with itself, so it may hold anything.
        EXPECT_EQ(history.size(), funclet == 0x60e88 ? 2u : 1u);
        if (funclet == 0x60e88) EXPECT_EQ(history[1].args, (std::vector<uint32_t>{0x22a69c, 0x0E000000 | (self & 0xFFFFFF), history[1].args[2]}));
    }
}

}  // namespace TW_TEST_FILE_ID
