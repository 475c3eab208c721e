// Loading the level-geometry model through a recording archive over one byte stream, with
// the real array storage and element serialisers: the members taken at each version
// threshold, the index conversion, the old package form (five carriers loaded through the
// archive and their arrays moved in) against the new one, the model's own record arrays,
// the carrier classes, and the stored values refused.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "engine/height_grid/recording_archive.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// Addresses of the guest routines under test. A failing load names its routine by this same number
// in eight hex digits, so the expected death texts that begin with 000B5450 belong to kSerialize
// and have to change together with it.
constexpr uint32_t kSerialize = 0xb5450, kConstruct = 0xb59e0, kElem64 = 0xb44e0, kElem64Array = 0xb4790,
                   kElem88Array = 0xb4160, kElem52Array = 0xb42d0, kElem52Empty = 0xb3c00, kNodeRecord = 0xb0c80;
constexpr uint32_t kSerialize52E = 0xb3880, kSerialize56C = 0xb3a50, kSerialize52F = 0xb4920,
                   kSerialize1596 = 0xb3d70, kConstruct52E = 0xb3f20, kConstruct56C = 0xb3f30,
                   kConstruct52F = 0xb5380, kConstruct1596 = 0xb4460, kAddRecorded = 0xb3ed0;
// Guest word that holds the pointer to the change recorder. SetUp leaves it 0, in which state
// additions are reported nowhere; InstallRecorder points it at a fake object.
constexpr uint32_t kRecorderGlobal = 0x2c2f04;
// Fakes of routines outside the test, each recorded as its own kind.
constexpr int kObject84 = 200, kRootSerialize = 201, kSwap = 202, kBytesArray = 203, kWordsArray = 204,
              kLightList = 205, kBox = 206, kLoadNow = 4, kReference = 6, kAccount = 5;

// One step of a model's serialisation: the kind of call and the model offset it names
// (an array by its account call, a reference or block by its address; ~0 outside the model).
struct Step {
    int kind;
    uint32_t at;
    // Lets whole step lists be compared with EXPECT_EQ, so a missing, extra or misplaced member
    // fails the test just as a wrong offset does.
    bool operator==(const Step&) const = default;
};
// Used by the test framework when two step lists differ. Offsets print in decimal, as they are
// written in the tables here, and a step outside the model shows as +4294967295.
std::ostream& operator<<(std::ostream& o, const Step& s) { return o << "{" << s.kind << " +" << s.at << "}"; }

// Every array of the model with its element size; in the threshold runs each has max =
// its offset, so its account call names it.
const std::map<uint32_t, uint32_t> kArraySizes{
    {88, 72},  {104, 8},  {120, 12}, {136, 12}, {152, 64}, {168, 12}, {192, 8},   {204, 12},
    {216, 4},  {228, 12}, {240, 40}, {264, 28}, {288, 20}, {1896, 4}, {1940, 52}, {1952, 16}};

// Replaces four archive slots and the outside routines with recording fakes. The kind logged for a
// slot is its byte offset in the vtable divided by 4, so the fake at +20 logs kind 5. Fakes that
// stand for routines rather than slots use kinds from 200 up, which keeps the two groups apart in
// one ops list.
struct ModelLoadingTest : ArchiveFixture {
    void SetUp() override {
        ArchiveFixture::SetUp();
        WriteWords(kRecorderGlobal, {0});
        // The plain byte transfer. What is noted about the target has to be noted before
        // MoveBytes, because a load overwrites the word there and both directions advance the
        // stream position.
        WriteWords(vtable + 4, {FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       ops.push_back({1, a[0], a[1]});
                       if (a[1] == 4) words_before.push_back(ReadGuestU32(a[0]));
                       // Keeps the stream offset of the first transfer at each address: the read
                       // cursor when loading, the bytes written so far when saving. Tests use it
                       // to find a member inside a saved stream and patch it.
                       if (!positions.count(a[0])) positions[a[0]] = loading ? cursor : stream.size();
                       MoveBytes(a[0], a[1]);
                       return 0u;
                   }))});
        // The account call moves no bytes; only its two sizes are logged. A stream therefore holds
        // nothing for it, and hand-built streams must leave no room for it.
        WriteWords(vtable + 20, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       ops.push_back({5, a[0], a[1]});
                       PassHostGuardsAt(c, 5);
                       return 0u;
                   }))});
        // A reference travels as its raw 4-byte value, so an object's guest address can be written
        // straight into a stream and comes back unchanged. The archive is returned in the way the
        // callers chain it.
        WriteWords(vtable + 24, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       ops.push_back({6, a[0]});
                       PassHostGuardsAt(c, 6);
                       MoveBytes(a[0], 4);
                       return c->ecx;
                   }))});
        // Load now: a carrier given to the test is read from its own stream by its serialiser.
        WriteWords(vtable + 16, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       ops.push_back({4, a[0]});
                       // An object that no test registered is only logged. Its contents stay
                       // exactly as the test prepared them, which lets a test hand the model a
                       // carrier with chosen values.
                       const auto it = carriers.find(a[0]);
                       if (it == carriers.end()) return 0u;
                       // This call arrives in the middle of loading the model, so the model's
                       // stream and cursor are set aside while the carrier reads its own and put
                       // back afterwards. Without that, the model would go on reading in the
                       // carrier's bytes.
                       std::vector<uint8_t> outer = stream;
                       const size_t outer_cursor = cursor;
                       stream = it->second.second;
                       cursor = 0;
                       guest::CallThiscall(c, 0xFEED0004, it->second.first, a[0], c->ecx);
                       // Catches a serialiser that stops early; one that leaves bytes behind would
                       // otherwise go unnoticed, since the stream is replaced on the next lines.
                       EXPECT_EQ(cursor, stream.size()) << "carrier stream not used up";
                       stream = outer;
                       cursor = outer_cursor;
                       return 0u;
                   }))});
        // Builds a fake for a serialiser that takes the archive and an array. It logs the array
        // and returns the archive but moves nothing, so these members take no bytes on either side
        // and a round trip stays in step.
        const auto record = [this](int kind) {
            return Cdecl(2, [this, kind](GuestContext* c, const std::vector<uint32_t>& a) {
                ops.push_back({kind, a[1]});
                PassHostGuardsAt(c, uint32_t(kind));
                return a[0];
            });
        };
        FakeMany({
            {0xe2e80, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 ops.push_back({kObject84, c->ecx, a[0]});
                 PassHostGuardsAt(c, kObject84);
                 return 0u;
             })},
            {0x36fe0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 ops.push_back({kRootSerialize, c->ecx, a[0]});
                 PassHostGuardsAt(c, kRootSerialize);
                 return 0u;
             })},
            {0x2f700, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // Exchanges two 12-byte array headers byte by byte. Storage changes hands without
                 // its records being copied, which is how the old form's arrays reach the model.
                 ops.push_back({kSwap, a[0], a[1]});
                 EXPECT_EQ(a[2], 12u);
                 for (uint32_t i = 0; i < a[2]; ++i) {
                     const uint8_t t = ReadGuestU8(a[0] + i);
                     WriteGuestU8(a[0] + i, ReadGuestU8(a[1] + i));
                     WriteGuestU8(a[1] + i, t);
                 }
                 return 0u;
             })},
            {0x64030, record(kBytesArray)},
            {0x64930, record(kWordsArray)},
            {0xaa890, record(kLightList)},
            {0x62a70, record(kBox)},
            {0x8f900, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {  // two compact indices
                 MoveBytes(a[1], 4);
                 MoveBytes(a[1] + 4, 4);
                 return a[0];
             })},
            {0x8fd50, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; })},  // elem64_destroy
            {0x8fda0, Stdcall(2, [](GuestContext* c, const std::vector<uint32_t>& a) {  // elem64_array_remove
                 // Only lowers the count. Neither storage nor the remaining records are touched,
                 // so a test that uses this fake must not expect records to shift down.
                 WriteGuestU32(c->ecx + 4, ReadGuestU32(c->ecx + 4) - a[1]);
                 return 0u;
             })},
            {0x610a0, Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx; })},
            {0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) {
                 // Gives each object a recognisable made-up value from the low half of its
                 // address: an object whose address ends in 1234 yields 0x00FA1234. The guard test
                 // computes the same value to check which object was named.
                 return 0x00FA0000u + (c->ecx & 0xFFFF);
             })},
        });
        // Both routines share one lambda; the address is captured by value so that each entry
        // still tells which of the two was called.
        for (uint32_t at : {0x36cb0u, 0x39020u})
            Fake(at, Stdcall(0, [this, at](GuestContext* c, const std::vector<uint32_t>&) {
                     destroyed.push_back({at, c->ecx});
                     return 0u;
                 }));
    }

    // An archive with its version words and flags; keeps the stream for loading.
    uint32_t Ar(bool load, int32_t version, int32_t second, uint32_t saving = 0, uint32_t skip = 0) {
        // An archive that is neither loading nor saving is had by passing load false and saving 0.
        // The tests call that walking, and some members are visited in that mode alone.
        const uint32_t a = Archive(load);
        WriteWords(a + 4, {uint32_t(version)});
        // Four neighbouring words: the second version at +12, the loading flag at +16, the saving
        // flag at +20 and the flag that skips owned arrays at +24.
        WriteWords(a + 12, {uint32_t(second), load ? 0x10u : 0u, saving, skip});
        // Offsets belong to one pass over one stream, so those of an earlier archive are dropped.
        // A test that needs them has to look them up before it makes the next archive.
        positions.clear();
        return a;
    }
    // An array without storage, as its constructor leaves it.
    uint32_t EmptyArray() {
        // The header is three words: the storage address, the count at +4 and the capacity at +8.
        // Fill and Records rely on this layout.
        const uint32_t array = AllocData(12);
        WriteWords(array, {0, 0, 0});
        return array;
    }
    // A constructed model, its words first filled with garbage.
    uint32_t NewModel() {
        const uint32_t model = AllocData(1968);
        // Each word holds 0xC0DE0000 plus its own offset, so a field that the constructor fails to
        // set shows up in a failure with its position.
        for (uint32_t o = 0; o < 1968; o += 4) WriteWords(model + o, {0xC0DE0000 + o});
        CallCdecl(kConstruct, {model});
        // With 0 here the model has no polygon list to load early. A test that wants that call
        // puts a value in the word itself.
        WriteWords(model + 84, {0});
        return model;
    }
    // Fills an array of the model (or any array) with `count` records of `size` bytes, each
    // word distinctive.
    void Fill(uint32_t array, uint32_t size, uint32_t count, uint32_t tag) {
        // The capacity goes in before the call because the routine is given only the element size
        // and takes the number of elements from the header. The count is raised once storage
        // exists.
        WriteWords(array + 4, {0});
        WriteWords(array + 8, {count});
        CallThiscall(0x30330, array, {size});
        WriteWords(array + 4, {count});
        // The pattern runs on across records: with tag 0x13600000 and 12-byte records, record 2
        // begins with 0x13600018. A record that lands in the wrong slot is thus told apart from
        // the right one.
        for (uint32_t i = 0; i < count * size; i += 4) WriteWords(ReadGuestU32(array) + i, {tag + i});
    }
    // Reads the whole contents as words, which assumes an element size divisible by 4. An empty
    // array gives an empty vector, so two empty arrays compare equal whatever their storage words
    // hold.
    std::vector<uint32_t> Records(uint32_t array, uint32_t size) {
        return ReadWords(ReadGuestU32(array), ReadGuestU32(array + 4) * size / 4);
    }
    // The steps of the ops recorded, relative to `model`.
    std::vector<Step> Steps(uint32_t model) {
        std::map<uint32_t, uint32_t> by_account;
        // Turns an account size back into the array's offset. With the capacity set to the offset,
        // the array at +240 with 40-byte elements reports 9600 bytes. The products in the table
        // are all different; a new row has to keep them so, or two arrays become one.
        for (const auto& [offset, size] : kArraySizes) by_account[offset * size] = offset;
        std::vector<Step> steps;
        // Addresses beyond the 1968 bytes become ~0, which is how a reference read into the
        // serialiser's stack frame is recognised.
        const auto rel = [model](uint32_t a) { return a >= model && a < model + 1968 ? a - model : ~0u; };
        // Calls to load now, root parts and swaps match none of the branches and are left out, so
        // the expected lists need not mention them.
        for (const ArchiveOp& op : ops) {
            if (op.slot == kAccount) {
                const auto it = by_account.find(op.b);
                steps.push_back({kAccount, it == by_account.end() ? ~0u : it->second});
            } else if (op.slot == 1 || op.slot == kReference || op.slot >= kBytesArray) {
                steps.push_back({op.slot, rel(op.a)});
            } else if (op.slot == kObject84) {
                steps.push_back({kObject84, rel(op.a)});
            }
        }
        return steps;
    }
    // A byte stream of words.
    static std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
        std::vector<uint8_t> s;
        for (uint32_t w : words) Put32(s, w);
        return s;
    }
    // What one record serialiser writes for `record` to a saving archive.
    std::vector<uint8_t> Saved(uint32_t routine, uint32_t record, int32_t second = 25) {
        // Runs the real serialiser in saving mode and hands back the bytes. It takes over the
        // fixture's stream, so a caller that still needs the earlier contents must have copied
        // them first.
        const uint32_t a = Ar(false, 83, second, 1);
        CallCdecl(routine, {a, record});
        return stream;
    }

    // The change recorder: each call to its slot 1 kept with this first.
    void InstallRecorder() {
        // The fake recorder is two words whose first points to a slot table. Only the slot at +4
        // is filled in.
        recorder_address = AllocData(8);
        const uint32_t slots = AllocData(8);
        WriteWords(recorder_address, {slots});
        WriteWords(slots + 4, {FakeAt(Stdcall(8, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       recorded.push_back({c->ecx});
                       // The object comes first and the eight arguments after it, which makes nine
                       // words per entry. The tests compare exactly those nine.
                       recorded.back().insert(recorded.back().end(), a.begin(), a.end());
                       return 0u;
                   }))});
        WriteWords(kRecorderGlobal, {recorder_address});
    }
    uint32_t recorder_address = 0;
    std::vector<std::vector<uint32_t>> recorded;
    std::map<uint32_t, std::pair<uint32_t, std::vector<uint8_t>>> carriers;  // object -> serialiser, stream
    std::map<uint32_t, size_t> positions;                                     // first transfer of an address
    std::vector<uint32_t> words_before;  // what each 4-byte transfer found at its address
    std::vector<std::pair<uint32_t, uint32_t>> destroyed;
};

// ---- the members taken at each version ----

// The serialiser's members, in order, for an archive that saves (no carriers, no polygon list, no zones).
std::vector<Step> ExpectedSteps(int32_t v, int32_t w, bool skip, bool walking) {
    // A model of the serialiser written as conditions on the two versions, v and w, in stream
    // order. For v 83 and w 8, for instance, the arrays at +180, +192 and +204 are taken, while
    // those at +168, +216, +228 and the early +1952 are not.
    std::vector<Step> s{{kObject84, 0}};
    if (v <= 61) {
        // The old form stores five references in place of the arrays. They are read into locals,
        // so their addresses lie outside the model.
        for (int i = 0; i < 5; ++i) s.push_back({kReference, ~0u});
    } else {
        // The skip flag drops the five owned arrays only. The words at +324 and +328 follow in
        // either case, and on the old form the flag changes nothing.
        if (!skip)
            for (uint32_t o : {120u, 136u, 88u, 152u, 104u}) s.push_back({kAccount, o});
        s.push_back({1, 324});
        s.push_back({1, 328});
    }
    // The one member that needs both versions: a first version of at least 69 together with a
    // second version of exactly 0.
    if (v >= 69 && w == 0) s.push_back({kAccount, 168});
    if (w > 2) s.push_back({kWordsArray, 180});
    if (w > 6) s.push_back({kAccount, 192});
    // Taken at every version. Its place between the members for w above 6 and those for w above 7
    // is part of the format.
    s.push_back({kReference, 84});
    if (w > 7) s.push_back({kAccount, 204});
    if (w > 9) s.push_back({kAccount, 216});
    if (w > 10) s.push_back({kAccount, 228});
    if (w > 21) {
        s.push_back({kAccount, 1952});
        s.push_back({kReference, 1964});
    }
    s.push_back({kAccount, 240});
    s.push_back({kBytesArray, 252});
    s.push_back({kAccount, 264});
    s.push_back({kWordsArray, 276});
    s.push_back({kAccount, 288});
    s.push_back({kLightList, 300});
    if (v <= 61) {
        s.push_back({kReference, ~0u});
        s.push_back({kReference, ~0u});
    }
    s.push_back({1, 312});
    s.push_back({1, 316});
    // These come last and only in a walk. The array at +1952 therefore appears twice when w is
    // above 21: once as a stored member and once here.
    if (walking)
        for (uint32_t o : {1896u, 1940u, 1952u}) s.push_back({kAccount, o});
    return s;
}

TEST_F(ModelLoadingTest, EachVersionThresholdTakesItsMembers) {
    const uint32_t model = AllocData(1968);
    // The model is not constructed; each array is given no storage, a count of 0 and its own
    // offset as capacity, the value by which Steps identifies it.
    for (const auto& [offset, size] : kArraySizes) WriteWords(model + offset, {0, 0, offset});
    WriteWords(model + 84, {0});   // no polygon list
    WriteWords(model + 328, {0});  // no zones
    // The values sit on both sides of each threshold, such as 61 and 62 or 21 and 22. The pair 17
    // and 18 is expected to make no difference here, since that limit concerns only the conversion
    // done on loading.
    for (int32_t v : {61, 62, 68, 69, 83})
        for (int32_t w : {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 17, 18, 21, 22, 25})
            for (bool skip : {false, true})
                for (bool walking : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "version " << v << " second " << w << " skip " << skip
                                                    << " walking " << walking);
                    const uint32_t a = Ar(false, v, w, walking ? 0 : 1, skip ? 1 : 0);
                    CallThiscall(kSerialize, model, {a});
                    EXPECT_EQ(Steps(model), ExpectedSteps(v, w, skip, walking));
                    if (v <= 61) {
                        // The two late old references are read into one word of the frame.
                        std::vector<uint32_t> refs;
                        // The last two references recorded are the late ones, so comparing the
                        // final two addresses is enough.
                        for (const ArchiveOp& op : ops)
                            if (op.slot == kReference) refs.push_back(op.a);
                        ASSERT_GE(refs.size(), 2u);
                        EXPECT_EQ(refs.back(), refs[refs.size() - 2]);
                    }
                }
}

// ---- the index conversion ----

TEST_F(ModelLoadingTest, PointIndicesAreRenumberedToTheUsedPointsForSecondVersionsEightToSeventeen) {
    // Point 4 is named only by the first vertex.
    const std::vector<uint32_t> firsts{4, 0, 3, 0, 3, 3};
    // 8 and 17 are the ends of the range in which indices are converted; 7 and 18 lie just outside
    // and must leave them as stored.
    for (int32_t w : {7, 8, 17, 18}) {
        for (bool used_stored : {false, true}) {
            SCOPED_TRACE(testing::Message() << "second " << w << " +204 stored " << used_stored);
            const uint32_t source = NewModel();
            Fill(source + 136, 12, 5, 0x13600000);
            Fill(source + 192, 8, uint32_t(firsts.size()), 0x19200000);
            // Overwrites only the first word of each 8-byte record. The second keeps its pattern
            // from Fill, which shows that the conversion leaves it alone.
            for (size_t i = 0; i < firsts.size(); ++i) WriteWords(ReadGuestU32(source + 192) + 8 * i, {firsts[i]});
            // A +204 array that arrives filled means the indices already refer to it, so the load
            // must keep both as they are, even at versions 8 to 17.
            if (used_stored) Fill(source + 204, 12, 2, 0x20400000);
            CallThiscall(kSerialize, source, {Ar(false, 83, w, 1)});
            const uint32_t model = NewModel();
            CallThiscall(kSerialize, model, {Ar(true, 83, w)});
            EXPECT_EQ(cursor, stream.size());
            // The full point array is kept. The conversion copies the used points to +204 and
            // removes none from +136.
            EXPECT_EQ(Records(model + 136, 12), Records(source + 136, 12));
            std::vector<uint32_t> refs = Records(source + 192, 8), used;
            if (w > 7 && w < 18 && !used_stored) {
                // Points 1 and 2 are named by no vertex: dropped; 0, 3, 4 keep their order.
                const uint32_t points = ReadGuestU32(source + 136);
                for (uint32_t k : {0u, 3u, 4u}) {
                    const std::vector<uint32_t> p = ReadWords(points + 12 * k, 3);
                    used.insert(used.end(), p.begin(), p.end());
                }
                // New numbers follow the old point order and not the order of first use: point 4
                // is named first yet becomes 2. The first words 4, 0, 3, 0, 3, 3 therefore turn
                // into 2, 0, 1, 0, 1, 1.
                const std::map<uint32_t, uint32_t> renumbered{{0, 0}, {3, 1}, {4, 2}};
                for (size_t i = 0; i < refs.size(); i += 2) refs[i] = renumbered.at(refs[i]);
            } else if (w > 7) {
                // With nothing stored this is empty, which is also right for version 18. At
                // version 7 the array is not in the stream at all, so the expectation stays empty
                // even though the source has records there.
                used = Records(source + 204, 12);
            }
            EXPECT_EQ(Records(model + 192, 8), refs);
            EXPECT_EQ(Records(model + 204, 12), used);
        }
    }
}

TEST_F(ModelLoadingTest, AnIndexAtThePointCountEndsTheLoad) {
    const uint32_t source = NewModel();
    Fill(source + 136, 12, 3, 0x13600000);
    Fill(source + 192, 8, 2, 0x19200000);
    // With three points the valid indices are 0 to 2. The first record holds 2, the highest
    // allowed, so the failure must come from the 3 in the second record.
    WriteWords(ReadGuestU32(source + 192), {2, 0x19200004, 3, 0x1920000c});
    CallThiscall(kSerialize, source, {Ar(false, 83, 10, 1)});
    const uint32_t model = NewModel();
    // The death check runs in a child process, so the half-loaded model does not affect the rest
    // of the test. The same holds for the other death checks below.
    EXPECT_DEATH(CallThiscall(kSerialize, model, {Ar(true, 83, 10)}),
                 "000B5450.*object1968_serialize: stored point index 3 is out of range");
}

// ---- the skipping flags ----

TEST_F(ModelLoadingTest, SkippingOwnedArraysStillMovesTheZonesAndLaterMembers) {
    const uint32_t source = NewModel();
    // This array must not reach the stream, while the one at +240 must, because the flag covers
    // only the owned arrays.
    Fill(source + 120, 12, 2, 0x12000000);
    Fill(source + 240, 40, 1, 0x24000000);
    WriteWords(source + 324, {0x32403240, 2});
    // Zone records are 24 bytes and the table begins at +332. Their second word is not stored,
    // which is why the checks below read the first word and then go on from +8.
    WriteWords(source + 332, {0, 0x33600000, 0x33800000, 0x33C00000, 0x34000000, 0x34400000});
    WriteWords(source + 356, {0, 0x35C00000, 0x36000000, 0x36400000, 0x36800000, 0x36C00000});
    WriteWords(source + 312, {0x31203120, 0x31603160});
    CallThiscall(kSerialize, source, {Ar(false, 83, 25, 1, 1)});
    const uint32_t model = NewModel();
    // The three header words as construction left them. Finding them unchanged shows that the
    // skipping load neither emptied the array nor gave it storage.
    const std::vector<uint32_t> before = ReadWords(model + 120, 3);
    CallThiscall(kSerialize, model, {Ar(true, 83, 25, 0, 1)});
    EXPECT_EQ(cursor, stream.size());
    EXPECT_EQ(ReadWords(model + 120, 3), before);
    EXPECT_EQ(ReadWords(model + 324, 2), (std::vector<uint32_t>{0x32403240, 2}));
    EXPECT_EQ(ReadGuestU32(model + 332), 0u);
    EXPECT_EQ(ReadWords(model + 340, 4), ReadWords(source + 340, 4));
    EXPECT_EQ(ReadWords(model + 364, 4), ReadWords(source + 364, 4));
    // The light record's stored words (its +36 is not stored).
    EXPECT_EQ(ReadWords(ReadGuestU32(model + 240), 9), ReadWords(ReadGuestU32(source + 240), 9));
    EXPECT_EQ(ReadWords(model + 312, 2), (std::vector<uint32_t>{0x31203120, 0x31603160}));
    // The polygon list is loaded early only without the flag.
    WriteWords(model + 84, {0x08408400});
    for (uint32_t skip : {0u, 1u}) {
        CallThiscall(kSerialize, model, {Ar(false, 83, 25, 1, skip)});
        EXPECT_EQ(std::count(ops.begin(), ops.end(), ArchiveOp{kLoadNow, 0x08408400}), skip ? 0 : 1) << skip;
    }
}

// ---- the old form against the new ----

TEST_F(ModelLoadingTest, TheOldFormsCarriersLoadIntoTheSameModelAsTheNewForm) {
    const uint32_t source = NewModel();
    Fill(source + 120, 12, 2, 0x12000000);
    Fill(source + 136, 12, 3, 0x13600000);
    Fill(source + 88, 72, 2, 0x08800000);
    Fill(source + 152, 64, 2, 0x15200000);
    Fill(source + 104, 8, 3, 0x10400000);
    for (uint32_t i = 0; i < 2; ++i) {  // the surfaces' own arrays empty, bit 28 set in one
        const uint32_t surface = ReadGuestU32(source + 152) + 64 * i;
        // Bytes 40 to 63 hold a surface's own arrays. Left with the fill pattern, their headers
        // would claim storage and counts that do not exist.
        for (uint32_t o = 40; o < 64; o += 4) WriteWords(surface + o, {0});
        // The two surfaces get 0x10000404 and 0x10000808. After loading, 0x0404 and 0x0808 must
        // remain, so the test sees that bit 28 goes and the other bits stay.
        WriteWords(surface + 4, {0x10000000u | (0x0404 << i)});
    }
    for (uint32_t i = 0; i < 2; ++i) {  // node words that the node serialiser moves whole
        const uint32_t node = ReadGuestU32(source + 88) + 72 * i;
        for (uint32_t o : {56u, 68u}) WriteWords(node + o, {0x00111111u * (i + 1) + o});
    }
    Fill(source + 240, 40, 1, 0x24000000);
    WriteWords(source + 324, {0x32403240, 3});
    for (uint32_t i = 0; i < 3; ++i)
        WriteWords(source + 332 + 24 * i, {0x33200000 + i, 0x4444, 0x33A00000 + i, 0x33B00000 + i,
                                           0x33C00000 + i, 0x33D00000 + i});
    WriteWords(source + 312, {0x31203120, 0x31603160});

    // The same source is saved at 62 and at 61, the versions on either side of the change of form.
    // The second version is equal for both, so later members cannot account for a difference.
    CallThiscall(kSerialize, source, {Ar(false, 62, 25, 1)});
    const std::vector<uint8_t> new_form = stream;
    CallThiscall(kSerialize, source, {Ar(false, 61, 25, 1)});
    // Kept as a copy that can be changed, because the carriers' addresses are written over its
    // first five words later on.
    std::vector<uint8_t> old_form = stream;

    // The carriers, each with the stream of its own class.
    const auto make = [this](uint32_t size, uint32_t constructor) {
        // The carriers also start from a garbage pattern. It has a prefix of its own, so a
        // carrier's unwritten word can be told from a model's.
        const uint32_t o = AllocData(size);
        for (uint32_t i = 0; i < size; i += 4) WriteWords(o + i, {0xCA000000 + i});
        CallCdecl(constructor, {o});
        return o;
    };
    const uint32_t vectors = make(52, kConstruct52E), points = make(52, kConstruct52E),
                   nodes = make(1596, kConstruct1596), surfaces = make(52, kConstruct52F),
                   vertices = make(56, kConstruct56C);
    const auto raw = [this](uint32_t array, uint32_t size) {
        std::vector<uint8_t> s;
        for (uint32_t w : Records(array, size)) Put32(s, w);
        return s;
    };
    const auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A carrier's stream starts with the record count and a second word that the loader must not
    // use. That word differs from carrier to carrier and is far from a plausible count, so any use
    // of it would be noticed.
    std::vector<uint8_t> node_stream = Words({2, 0x0BAD0001});
    for (uint32_t i = 0; i < 2; ++i)
        node_stream = join(node_stream, Saved(kNodeRecord, ReadGuestU32(source + 88) + 72 * i));
    // The node carrier also brings the zones: after the nodes come the number of zones and the
    // zone records.
    node_stream = join(node_stream, Words({3}));
    for (uint32_t i = 0; i < 3; ++i) node_stream = join(node_stream, Saved(0xb0730, source + 332 + 24 * i));
    std::vector<uint8_t> surface_stream = Words({2, 0x0BAD0002});
    for (uint32_t i = 0; i < 2; ++i)
        surface_stream = join(surface_stream, Saved(kElem64, ReadGuestU32(source + 152) + 64 * i));
    carriers[vectors] = {kSerialize52E, join(Words({2, 0x0BAD0003}), raw(source + 120, 12))};
    carriers[points] = {kSerialize52E, join(Words({3, 0x0BAD0004}), raw(source + 136, 12))};
    carriers[nodes] = {kSerialize1596, node_stream};
    carriers[surfaces] = {kSerialize52F, surface_stream};
    // The vertex carrier ends with one more word, which the load has to bring to the model's +324.
    // The new form stores that word directly.
    carriers[vertices] = {kSerialize56C, join(join(Words({3, 0x0BAD0005}), raw(source + 104, 8)), Words({0x32403240}))};
    // The five references lead the old form (the object84_c part writes nothing here).
    const std::vector<uint8_t> refs = Words({vectors, points, nodes, surfaces, vertices});
    std::copy(refs.begin(), refs.end(), old_form.begin());

    const uint32_t from_new = NewModel(), from_old = NewModel();
    // Making the carriers' streams replaced the fixture's stream several times, so the saved form
    // is put back before the loading archive is made.
    stream = new_form;
    CallThiscall(kSerialize, from_new, {Ar(true, 62, 25)});
    EXPECT_EQ(cursor, stream.size());
    stream = old_form;
    CallThiscall(kSerialize, from_old, {Ar(true, 61, 25)});
    EXPECT_EQ(cursor, stream.size());
    // The carriers loaded in the order their arrays are taken: vectors, points, surfaces,
    // vertices, and the nodes with the zones last.
    std::vector<uint32_t> loaded_now;
    for (const ArchiveOp& op : ops)
        if (op.slot == kLoadNow) loaded_now.push_back(op.a);
    EXPECT_EQ(loaded_now, (std::vector<uint32_t>{vectors, points, surfaces, vertices, nodes}));

    // Every word alike but the arrays' storage addresses (compared by content) and the zone
    // records' +4, which the old form copies from the carrier.
    std::set<uint32_t> storage;
    // The offsets whose first word is a storage address. Two models have their arrays in different
    // places, so at these offsets the records are compared and not the word.
    for (uint32_t o : {88u, 104u, 120u, 136u, 152u}) storage.insert(o);
    for (uint32_t o = 168; o <= 300; o += 12) storage.insert(o);
    for (uint32_t o : {1868u, 1880u, 1896u, 1908u, 1920u, 1940u, 1952u}) storage.insert(o);
    for (uint32_t o = 0; o < 1968; o += 4) {
        // Each of the five arrays from +88 on is followed by a word that points back to the model:
        // 88 plus 12 gives 100, then every 16 bytes up to 164. Comparing the two models directly
        // would fail here, so each must name itself.
        if (o >= 100 && o <= 164 && (o - 100) % 16 == 0) {  // the owned arrays' owner words
            EXPECT_EQ(ReadGuestU32(from_old + o), from_old) << o;
        } else if (storage.count(o)) {
            // Arrays that are not in the size table are read as 4-byte elements; the word compare
            // only needs some size that covers the count.
            const uint32_t size = kArraySizes.count(o) ? kArraySizes.at(o) : 4;
            // Bytes no form stores keep what each form's fresh storage held: a node's three
            // bytes after its byte +68, a light record's +36.
            const auto stored = [size](std::vector<uint32_t> words) {
                for (size_t w = 0; w < words.size(); ++w) {
                    // Word 17 of a 72-byte record is its +68, where only the low byte is stored,
                    // so the other three bytes are masked out on both sides.
                    if (size == 72 && w % 18 == 17) words[w] &= 0xFF;
                    if (size == 40 && w % 10 == 9) words[w] = 0;
                }
                return words;
            };
            EXPECT_EQ(stored(Records(from_old + o, size)), stored(Records(from_new + o, size))) << o;
        } else if (o >= 332 && o < 332 + 24 * 3 && (o - 332) % 24 == 4) {
            // The carrier's zone table begins at +60 and the model's at +332, with equal strides.
            // The same distance from the table start therefore finds the matching word.
            EXPECT_EQ(ReadGuestU32(from_old + o), ReadGuestU32(nodes + 60 + (o - 332))) << o;
        } else {
            EXPECT_EQ(ReadGuestU32(from_old + o), ReadGuestU32(from_new + o)) << o;
        }
    }
    // Comparing with the source as well rules out that both forms lose the same data and still
    // agree with each other.
    EXPECT_EQ(Records(from_old + 120, 12), Records(source + 120, 12));
    EXPECT_EQ(Records(from_old + 104, 8), Records(source + 104, 8));
    EXPECT_EQ(ReadGuestU32(from_old + 328), 3u);
    EXPECT_EQ(ReadGuestU32(from_old + 324), 0x32403240u);
    // Bit 28 of each surface's +4 is cleared on load.
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(from_old + 152) + 4), 0x0404u);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(from_old + 152) + 64 + 4), 0x0808u);
    // The carriers keep the model's former empty arrays.
    for (uint32_t c : {vectors, points, nodes, surfaces, vertices}) EXPECT_EQ(ReadGuestU32(c + 44), 0u) << c;
}

TEST_F(ModelLoadingTest, AnOldReferenceOfZeroLeavesItsArray) {
    const uint32_t source = NewModel();
    CallThiscall(kSerialize, source, {Ar(false, 61, 25, 1)});
    const uint32_t model = NewModel();
    // The model gets contents before the load. Against empty arrays, an unwanted exchange with an
    // empty array could not be seen.
    Fill(model + 120, 12, 2, 0x12000000);
    Fill(model + 88, 72, 1, 0x08800000);
    // These two words come from the vertex and node carriers in the old form, so without those
    // carriers they must keep their values too.
    WriteWords(model + 324, {0x32403240, 5});
    const std::vector<uint32_t> vectors = Records(model + 120, 12), nodes = Records(model + 88, 72);
    CallThiscall(kSerialize, model, {Ar(true, 61, 25)});
    EXPECT_EQ(Records(model + 120, 12), vectors);
    EXPECT_EQ(Records(model + 88, 72), nodes);
    EXPECT_EQ(ReadWords(model + 324, 2), (std::vector<uint32_t>{0x32403240, 5}));
    for (const ArchiveOp& op : ops) EXPECT_NE(op.slot, kSwap);
}

TEST_F(ModelLoadingTest, LoadedZoneCountsOutsideTheTableEndTheLoad) {
    // One more than the table holds, and a value that is negative as a signed number; an upper
    // limit tested on signed values would let the second pass.
    for (uint32_t count : {65u, 0xFFFFFFFFu}) {
        const uint32_t source = NewModel();
        CallThiscall(kSerialize, source, {Ar(false, 83, 25, 1)});
        // Saving noted where the count went, so its four bytes can be overwritten in place, lowest
        // byte first, without working out the layout before it.
        const size_t at = positions.at(source + 328);
        for (int i = 0; i < 4; ++i) stream[at + i] = uint8_t(count >> (8 * i));
        const uint32_t model = NewModel();
        EXPECT_DEATH(CallThiscall(kSerialize, model, {Ar(true, 83, 25)}),
                     "000B5450.*object1968_serialize: stored zone count " + std::to_string(int32_t(count)));
    }
    // 64 is the whole table.
    const uint32_t source = NewModel();
    // The last zone starts at 332 + 24 * 63 = 1844 and ends at 1868, where the next array header
    // begins. A 65th zone would be written over that header, which is what the limit prevents.
    WriteWords(source + 328, {64});
    CallThiscall(kSerialize, source, {Ar(false, 83, 25, 1)});
    const uint32_t model = NewModel();
    CallThiscall(kSerialize, model, {Ar(true, 83, 25)});
    EXPECT_EQ(ReadGuestU32(model + 328), 64u);
    EXPECT_EQ(ReadWords(model + 332 + 24 * 63 + 8, 4), ReadWords(source + 332 + 24 * 63 + 8, 4));
    // The old form's node carrier, as the archive left it, is checked before its zones are copied.
    const uint32_t nodes = AllocData(1596), old_model = NewModel();
    CallCdecl(kConstruct1596, {nodes});
    // The count is set in the object itself, and the carrier is not registered with the load-now
    // fake. No carrier serialiser runs, so the refusal has to come from the model's own check.
    WriteWords(nodes + 56, {65});
    CallThiscall(kSerialize, source, {Ar(false, 61, 25, 1)});
    const std::vector<uint8_t> refs = Words({0, 0, nodes, 0, 0});
    std::copy(refs.begin(), refs.end(), stream.begin());
    EXPECT_DEATH(CallThiscall(kSerialize, old_model, {Ar(true, 61, 25)}),
                 "000B5450.*object1968_serialize: stored zone count 65");
}

// ---- the model's record arrays ----

// Each record's fields in their stored form, bit 28 cleared on load only, and the 88-byte
// records only for an archive that neither loads nor saves.
TEST_F(ModelLoadingTest, Elem64RecordsStoredFormAndBit28) {
    const uint32_t record = AllocData(64);
    for (uint32_t o = 0; o < 64; o += 4) WriteWords(record + o, {0x64000000 + o});
    WriteWords(record + 4, {0x7FFFFFFF});
    // An empty inner array, so that the walk visits a header with nothing in it.
    WriteWords(record + 40, {0, 0, 0});
    for (bool walking : {false, true}) {
        const uint32_t a = Ar(false, 83, 25, walking ? 0 : 1);
        EXPECT_EQ(CallCdecl(kElem64, {a, record}), a);
        std::vector<ArchiveOp> want{{6, record}, {1, record + 4, 4}};
        // The six words from +8 to +28 go through the compact form; the entry names the address
        // and the value written.
        for (uint32_t o = 8; o <= 28; o += 4) want.push_back({kCompact, record + o, 0x64000000 + o});
        want.push_back({1, record + 32, 2});
        want.push_back({1, record + 34, 2});
        want.push_back({6, record + 36});
        // Only a walk looks at the inner array: first its account of 0 bytes, then its count at
        // +44. In a saved stream the array leaves no trace.
        if (walking) want.push_back({5, 0, 0});
        if (walking) want.push_back({kCompact, record + 44, 0});
        EXPECT_EQ(ops, want);
        // Saving and walking must not change the record; bit 28 is still set in the source after
        // both.
        EXPECT_EQ(ReadGuestU32(record + 4), 0x7FFFFFFFu);
    }
    CallCdecl(kElem64, {Ar(false, 83, 25, 1), record});
    const uint32_t loaded = AllocData(64);
    CallCdecl(kElem64, {Ar(true, 83, 25), loaded});
    // 0x7FFFFFFF without bit 28 is 0x6FFFFFFF. All other bits are set in the source, so clearing
    // one too many would show.
    EXPECT_EQ(ReadGuestU32(loaded + 4), 0x6FFFFFFFu);
    EXPECT_EQ(ReadGuestU32(loaded + 8), 0x64000008u);
    EXPECT_EQ(ReadGuestU32(loaded + 36), 0x64000024u);
}

// Each array: the account, then loading empties the old records with its own emptying and
// builds the stored count of fresh records: their constructed words zero, the rest from
// the stream or left as the storage held them.
TEST_F(ModelLoadingTest, RecordArraysRoundTripWithFreshRecords) {
    std::vector<uint32_t> destroyed64;
    Fake(0x8fd50, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {  // elem64_destroy
             destroyed64.push_back(c->ecx);
             return 0u;
         }));
    std::vector<std::pair<uint32_t, uint32_t>> emptied88;
    // Takes the place of the routine that empties the array and gives the new storage a known
    // pattern. That makes it possible to tell the words a fresh record has zeroed from those it
    // leaves as found.
    Fake(0x714f0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {  // elem88_array_empty
             emptied88.push_back({c->ecx, a[0]});
             const uint32_t array = c->ecx;
             WriteGuestU32(array + 4, 0);
             WriteGuestU32(array + 8, a[0]);
             // The fake already runs inside a guest call, so it goes on with the same context
             // instead of starting a new call through the fixture.
             guest::CallThiscall(c, 0xFEED0088, 0x30330u, array, 88u);
             for (uint32_t i = 0; i < 88 * a[0]; i += 4) WriteGuestU32(ReadGuestU32(array) + i, 0xEEEE0000 + i);
             return 0u;
         }));
    struct Row {
        uint32_t entry, size;
        std::vector<uint32_t> zeroed;  // word offsets of a fresh record
        std::vector<uint32_t> read;    // word offsets loaded from the stream
        std::vector<uint32_t> empty_before;  // the records' own arrays, empty in the test's arrays
    };
    // The 88-byte and 52-byte rows list no words to compare with the source; for them only the
    // zeroed words and the counts are checked.
    const Row rows[] = {
        {kElem64Array, 64, {40, 44, 48, 52, 56, 60}, {0, 8, 12, 16, 20, 24, 28, 36}, {40, 44, 48}},
        {kElem88Array, 88, {52, 56, 60, 76, 80, 84}, {}, {}},
        // The inner arrays' storage words are zero for their serialisers, which then give them storage.
        {kElem52Array, 52, {4, 8, 16, 20}, {}, {0, 4, 8, 12, 16, 20}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.size);
        const uint32_t array = EmptyArray(), target = EmptyArray();
        Fill(array, r.size, 2, 0x7A000000);
        // The target starts with three records and the stream brings two, so old records that are
        // kept or appended to would give the wrong count.
        Fill(target, r.size, 3, 0x7B000000);
        for (uint32_t i = 0; i < 3; ++i)
            for (uint32_t o : r.empty_before) WriteWords(ReadGuestU32(target) + r.size * i + o, {0});
        std::vector<uint32_t> old_records;
        // The addresses are taken before the load, since afterwards the array has other storage
        // and the old records can no longer be located through it.
        for (uint32_t i = 0; i < 3; ++i) old_records.push_back(ReadGuestU32(target) + r.size * i);
        for (uint32_t i = 0; i < 2; ++i)
            for (uint32_t o : r.empty_before) WriteWords(ReadGuestU32(array) + r.size * i + o, {0});
        const uint32_t a = Ar(false, 83, 25, 1);
        EXPECT_EQ(CallCdecl(r.entry, {a, array}), a);
        EXPECT_EQ(ops.front(), (ArchiveOp{5, 2 * r.size, 2 * r.size}));
        destroyed64.clear();
        emptied88.clear();
        const uint32_t b = Ar(true, 83, 25);
        EXPECT_EQ(CallCdecl(r.entry, {b, target}), b);
        EXPECT_EQ(cursor, stream.size());
        // The account comes before the array is emptied, so it still reports the three old records
        // and not the two about to be read.
        EXPECT_EQ(ops.front(), (ArchiveOp{5, 3 * r.size, 3 * r.size}));
        EXPECT_EQ(ReadGuestU32(target + 4), 2u);
        EXPECT_EQ(ReadGuestU32(target + 8), 2u);
        for (uint32_t i = 0; i < 2; ++i) {
            const uint32_t got = ReadGuestU32(target) + r.size * i, from = ReadGuestU32(array) + r.size * i;
            for (uint32_t o : r.zeroed) EXPECT_EQ(ReadGuestU32(got + o), 0u) << i << " +" << o;
            for (uint32_t o : r.read) EXPECT_EQ(ReadGuestU32(got + o), ReadGuestU32(from + o)) << i << " +" << o;
        }
        if (r.entry == kElem64Array) EXPECT_EQ(destroyed64, old_records);
        if (r.entry == kElem88Array) {
            EXPECT_EQ(emptied88, (std::vector<std::pair<uint32_t, uint32_t>>{{target, 2}}));
            // Words the constructor leaves keep what the storage held.
            EXPECT_EQ(ReadGuestU32(ReadGuestU32(target) + 88 + 48), 0xEEEE0000u + 88 + 48);
            EXPECT_EQ(ReadGuestU32(ReadGuestU32(target) + 88 + 64), 0xEEEE0000u + 88 + 64);
        }
    }
    // A stored count of -1 ends the load naming the routine.
    const uint32_t target = AllocData(12);
    stream = Words({0xFFFFFFFF});
    EXPECT_DEATH(CallCdecl(kElem52Array, {Ar(true, 83, 25), target}),
                 "000B42D0.*dyn_array_elem52_serialize: stored count -1");
}

TEST_F(ModelLoadingTest, Elem52EmptyingDestroysEachRecordAndKeepsTheCapacity) {
    // The words that Fill writes are not valid inner arrays; each of the two headers in a record,
    // at +0 and +12, is set to zero before it is given storage of its own.
    const uint32_t array = EmptyArray();
    Fill(array, 52, 2, 0);
    std::vector<uint32_t> inner;
    for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t o : {0u, 12u}) {
            const uint32_t sub = ReadGuestU32(array) + 52 * i + o;
            WriteWords(sub, {0, 0, 0});
            Fill(sub, 32, 1, 0x32000000);
            inner.push_back(ReadGuestU32(sub));
        }
    CallThiscall(kElem52Empty, array, {7});
    // The argument becomes the capacity: after emptying with 7 the count is 0 and there is room
    // for seven records.
    EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{0, 7}));
    // Each record owned two blocks, four in all. A block still known to the heap would mean that
    // the storage was dropped without destroying the records in it.
    for (uint32_t block : inner) EXPECT_EQ(heap_blocks.count(block), 0u) << block;
}

// ---- the carriers ----

struct Carrier {
    // Also the start of the expected failure text, so it must match the name that the serialiser
    // prints.
    const char* name;
    uint32_t size, construct, serialize, destroy, del, vtable, record_size;
};
// Tests pick rows by index, 0 to 3, and tell the classes apart by record size, which differs in
// each row. Another carrier with a size already used here would be taken for the existing one in
// those branches.
const Carrier kCarriers[] = {
    {"object52_e", 52, kConstruct52E, kSerialize52E, 0xb39d0, 0xb39b0, 0x24d780, 12},
    {"object56_c", 56, kConstruct56C, kSerialize56C, 0xb3ba0, 0xb3b80, 0x24d800, 8},
    {"object52_f", 52, kConstruct52F, kSerialize52F, 0xb4a50, 0xb4a30, 0x24d990, 64},
    {"object1596", 1596, kConstruct1596, kSerialize1596, 0xb3d10, 0xb3ce0, 0x24d880, 72},
};

struct CarrierTest : ModelLoadingTest {
    uint32_t Make(const Carrier& k) {
        const uint32_t o = AllocData(k.size);
        for (uint32_t i = 0; i < k.size; i += 4) WriteWords(o + i, {0xCA000000 + i});
        EXPECT_EQ(CallCdecl(k.construct, {o}), o);
        return o;
    }
    // The stream of `n` records of a carrier, with M = `m`; the records' stored forms come
    // from `source` records saved through their serialisers.
    std::vector<uint8_t> CarrierStream(const Carrier& k, uint32_t n, uint32_t m, uint32_t source, uint32_t zones = 0) {
        // Built in a local because saving a record replaces the fixture's stream. The caller
        // assigns the finished bytes afterwards.
        std::vector<uint8_t> s = Words({n, m});
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t record = source + k.record_size * i;
            std::vector<uint8_t> r;
            if (k.record_size == 64) {
                r = Saved(kElem64, record);
            } else if (k.record_size == 72) {
                r = Saved(kNodeRecord, record);
            } else {
                for (uint32_t w : ReadWords(record, k.record_size / 4)) Put32(r, w);
            }
            s.insert(s.end(), r.begin(), r.end());
        }
        if (k.record_size == 8) Put32(s, 0x05205200);  // +52
        if (k.record_size == 72) {
            // Each zone takes five words in the stream although its record has six; the word at +4
            // is not stored.
            Put32(s, zones);
            for (uint32_t i = 0; i < zones; ++i)
                for (uint32_t w : {0x06000000 + i, 0x06100000 + i, 0x06200000 + i, 0x06300000 + i, 0x06400000 + i})
                    Put32(s, w);
        }
        return s;
    }
    uint32_t Source(const Carrier& k, uint32_t n) {
        const uint32_t source = AllocData(k.record_size * n);
        for (uint32_t i = 0; i < k.record_size * n; i += 4) WriteWords(source + i, {0x5C000000 + i});
        if (k.record_size == 64)
            for (uint32_t r = 0; r < n; ++r) WriteWords(source + 64 * r + 40, {0, 0, 0});
        return source;
    }
};

TEST_F(CarrierTest, WithoutLoadingOnlyTheRootPartMovesAndObject56CsWord) {
    for (const Carrier& k : kCarriers) {
        SCOPED_TRACE(k.name);
        const uint32_t o = Make(k);
        Fill(o + 40, k.record_size, 2, 0x0F000000);
        // The node carrier's +52 is its pointer to itself and keeps that value. In the 56-byte
        // class the same offset holds a stored word, which gets a known value.
        if (k.size > 52) WriteWords(o + 52, {k.record_size == 72 ? o : 0x05205200});  // the 52-byte ones end there
        const std::vector<uint32_t> before = ReadWords(o, k.size / 4);
        for (uint32_t saving : {0u, 1u}) {
            const uint32_t a = Ar(false, 83, 25, saving);
            CallThiscall(k.serialize, o, {a});
            std::vector<ArchiveOp> want{{kRootSerialize, o, a}};
            if (k.record_size == 8) want.push_back({kCompact, o + 52, 0x05205200});
            // No counts and no records appear: outside of loading these classes leave their arrays
            // out completely, even with two records present.
            EXPECT_EQ(ops, want);
            EXPECT_EQ(ReadWords(o, k.size / 4), before);
        }
    }
}

// Loading: N records (0 included, with old records to drop), whatever M holds; the object
// alike for either M.
TEST_F(CarrierTest, LoadingTakesTheStoredCountAndNeverM) {
    InstallRecorder();
    for (const Carrier& k : kCarriers) {
        // With 0 the stream has no records, but the two old ones must still go. With 3 the new
        // count is also above the old capacity of 2.
        for (uint32_t n : {0u, 3u}) {
            SCOPED_TRACE(testing::Message() << k.name << " n " << n);
            const uint32_t source = Source(k, n ? n : 1);
            std::vector<uint32_t> first;
            for (uint32_t m : {0x0BAD0001u, 0xFFFFFFFFu}) {
                const uint32_t o = Make(k);
                Fill(o + 40, k.record_size, 2, 0x0F000000);
                // The old surfaces are destroyed during the load, so their inner arrays must be
                // valid empty ones and not the fill pattern.
                if (k.record_size == 64)
                    for (uint32_t r = 0; r < 2; ++r) WriteWords(ReadGuestU32(o + 40) + 64 * r + 40, {0, 0, 0});
                const uint32_t old_storage = ReadGuestU32(o + 40);
                stream = CarrierStream(k, n, m, source, 2);
                recorded.clear();
                // Building the stream ran serialisers through the same transfer slot. Without this
                // reset, their words would stand before the two that are examined here.
                words_before.clear();
                CallThiscall(k.serialize, o, {Ar(true, 83, 25)});
                // object56_c accounts for its old records before the reads.
                if (k.record_size == 8) EXPECT_EQ(ops.at(1), (ArchiveOp{kAccount, 16, 16}));
                // N and M start as the old count, object52_f's as 0.
                const uint32_t preset = k.record_size == 64 ? 0 : 2;
                // The first two 4-byte reads are the stored count and the word after it. What
                // their targets held before shows the starting value of the locals: 2 from the old
                // count, or 0 in the surface carrier.
                ASSERT_GE(words_before.size(), 2u);
                EXPECT_EQ(std::vector<uint32_t>(words_before.begin(), words_before.begin() + 2),
                          (std::vector<uint32_t>{preset, preset}));
                EXPECT_EQ(cursor, stream.size());
                // The capacity equals the count, so loading sizes the storage exactly and does not
                // apply the growth rule.
                EXPECT_EQ(ReadWords(o + 44, 2), (std::vector<uint32_t>{n, n}));
                EXPECT_EQ(heap_blocks.count(old_storage), 0u);
                std::vector<uint32_t> words = ReadWords(o, k.size / 4);
                // Two words legitimately differ between the two runs because the object and its
                // storage lie elsewhere. They are set to 0 so that the rest can be compared whole.
                words[10] = 0;                        // the storage's address
                if (k.record_size == 72) words[13] = 0;  // the owner word: the object itself
                if (first.empty()) {
                    first = words;
                } else {
                    EXPECT_EQ(words, first);
                }
                if (k.record_size == 12 || k.record_size == 8)
                    EXPECT_EQ(Records(o + 40, k.record_size), ReadWords(source, n * k.record_size / 4));
                if (k.record_size == 8) EXPECT_EQ(ReadGuestU32(o + 52), 0x05205200u);
                if (k.record_size == 64)
                    for (uint32_t r = 0; r < n; ++r) {
                        const uint32_t got = ReadGuestU32(o + 40) + 64 * r;
                        EXPECT_EQ(ReadWords(got + 8, 6), ReadWords(source + 64 * r + 8, 6));
                        EXPECT_EQ(ReadWords(got + 40, 6), std::vector<uint32_t>(6, 0));
                    }
                if (k.record_size == 72) {
                    // +69..+71 are not stored: the new nodes start zeroed, not with the old
                    // nodes' words that the storage kept.
                    for (uint32_t r = 0; r < n; ++r)
                        EXPECT_EQ(ReadGuestU32(ReadGuestU32(o + 40) + 72 * r + 68) & 0xFFFFFF00u, 0u) << r;
                    // The removal of the two old nodes and the addition of n, told in that order.
                    ASSERT_EQ(recorded.size(), 2u);
                    EXPECT_EQ(std::vector<uint32_t>(recorded[0].begin(), recorded[0].begin() + 9),
                              (std::vector<uint32_t>{recorder_address, o, o + 40, 0, 2, 0xFFFFFFFF, 72, 0x8f990,
                                                     0x4b140}));
                    EXPECT_EQ(std::vector<uint32_t>(recorded[1].begin(), recorded[1].begin() + 9),
                              (std::vector<uint32_t>{recorder_address, o, o + 40, 0, n, 1, 72, 0x8f990, 0x4b140}));
                    // Two zones loaded; the rest keep their constructed values.
                    EXPECT_EQ(ReadGuestU32(o + 56), 2u);
                    // The second zone starts at +84. Its word at +88 keeps the garbage from before
                    // construction, since neither the constructor nor the load writes it.
                    EXPECT_EQ(ReadWords(o + 60 + 24, 6), (std::vector<uint32_t>{0x06000001, 0xCA000000 + 88,
                                                                               0x06100001, 0x06200001, 0x06300001,
                                                                               0x06400001}));
                    // The third zone was not in the stream, so its mask is still the constructed 1
                    // << 2, which is 4.
                    EXPECT_EQ(ReadWords(o + 60 + 48, 6), (std::vector<uint32_t>{0, 0xCA000000 + 112, 4, 0,
                                                                               0xFFFFFFFF, 0xFFFFFFFF}));
                }
            }
        }
    }
}

TEST_F(CarrierTest, StoredCountsOutOfRangeEndTheLoad) {
    for (const Carrier& k : kCarriers) {
        SCOPED_TRACE(k.name);
        char entry[16];
        std::snprintf(entry, sizeof entry, "%08X", k.serialize);
        // A negative count, and the first count whose records reach 2^31 bytes.
        const uint32_t first_too_many = uint32_t(((uint64_t{1} << 31) + k.record_size - 1) / k.record_size);
        for (uint32_t n : {0xFFFFFFFFu, first_too_many}) {
            const uint32_t o = Make(k);
            stream = Words({n, 0});
            EXPECT_DEATH(CallThiscall(k.serialize, o, {Ar(true, 83, 25)}),
                         std::string(entry) + ".*" + k.name + "_serialize: stored count " + std::to_string(int32_t(n)) +
                             " of " + std::to_string(k.record_size) + "-byte elements");
        }
    }
    // Storage that the allocator could not give ends the load before a record is written there.
    const uint32_t e = Make(kCarriers[0]);
    stream = Words({2, 0});
    // The failing allocator is installed inside the lambda, which runs only in the death check's
    // child process. The parent keeps the working one and can go on allocating.
    const auto load_without_storage = [&] {
        const uint32_t allocator = AllocData(4), slots = AllocData(8);
        WriteWords(allocator, {slots});
        WriteWords(slots + 4, {FakeAt(Stdcall(3, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }))});
        WriteWords(0x2961a0, {allocator});
        CallThiscall(kSerialize52E, e, {Ar(true, 83, 25)});
    };
    EXPECT_DEATH(load_without_storage(), "000B3880.*loaded array has no storage");
    const Carrier& nodes = kCarriers[3];
    for (uint32_t zones : {65u, 0xFFFFFFFFu}) {
        const uint32_t o = Make(nodes);
        // No nodes, then the zone count directly: the limit has to hold even when there is nothing
        // else to load.
        stream = Words({0, 0, zones});
        EXPECT_DEATH(CallThiscall(nodes.serialize, o, {Ar(true, 83, 25)}),
                     "000B3D70.*object1596_serialize: stored zone count " + std::to_string(int32_t(zones)));
    }
    const uint32_t o = Make(nodes);
    stream = Words({0, 0, 64});
    for (uint32_t i = 0; i < 64 * 5; ++i) Put32(stream, 0x06000000 + i);
    CallThiscall(nodes.serialize, o, {Ar(true, 83, 25)});
    // 64 zones of five words make 320 words, numbered from 0. The last zone has 315 to 319, and
    // its final two fields are 318 and 319.
    EXPECT_EQ(ReadWords(o + 60 + 24 * 63 + 16, 2), (std::vector<uint32_t>{0x06000000 + 318, 0x06000000 + 319}));
}

TEST_F(CarrierTest, ConstructionGivesEmptyArraysAndObject1596sZoneTable) {
    for (const Carrier& k : kCarriers) {
        SCOPED_TRACE(k.name);
        // A null block is passed through as null, with no write to it.
        EXPECT_EQ(CallCdecl(k.construct, {0}), 0u);
        const uint32_t o = Make(k);
        EXPECT_EQ(ReadGuestU32(o), k.vtable);
        // The constructor leaves these nine words of the root part alone, so they still show the
        // pattern.
        for (uint32_t i = 4; i < 40; i += 4) EXPECT_EQ(ReadGuestU32(o + i), 0xCA000000 + i) << i;
        EXPECT_EQ(ReadWords(o + 44, 2), (std::vector<uint32_t>{0, 0}));
        // For the node carrier the storage word is not checked; only its count and capacity must
        // be 0.
        if (k.record_size != 72) EXPECT_EQ(ReadGuestU32(o + 40), 0u);
        if (k.record_size == 8) EXPECT_EQ(ReadGuestU32(o + 52), 0xCA000000u + 52);  // not written
        if (k.record_size != 72) continue;
        EXPECT_EQ(ReadGuestU32(o + 52), o);
        EXPECT_EQ(ReadGuestU32(o + 56), 0u);
        for (uint32_t i = 0; i < 64; ++i) {
            const uint32_t zone = o + 60 + 24 * i;
            // Each zone starts with its own bit in a 64-bit mask, stored low half first. Zone 40
            // has 0 in the low word and 0x100 in the high word.
            const uint64_t mask = uint64_t{1} << i;
            EXPECT_EQ(ReadWords(zone, 6), (std::vector<uint32_t>{0, 0xCA000000 + 64 + 24 * i, uint32_t(mask),
                                                                 uint32_t(mask >> 32), 0xFFFFFFFF, 0xFFFFFFFF}))
                << i;
        }
    }
}

TEST_F(CarrierTest, RecordedNodeAdditionsAreToldEvenForNone) {
    const uint32_t o = Make(kCarriers[3]);
    Fill(o + 40, 72, 3, 0x0F000000);
    // The return value is the count before the addition, which is the index of the first new node.
    EXPECT_EQ(CallThiscall(kAddRecorded, o + 40, {2}), 3u);
    EXPECT_TRUE(recorded.empty());
    // Worked out with integer division: 5 + 15 / 8 + 32 = 5 + 1 + 32 = 38. The room for 38 is
    // enough for the additions that follow.
    EXPECT_EQ(ReadWords(o + 44, 2), (std::vector<uint32_t>{5, 5 + 5 * 3 / 8 + 32}));  // the growth rule
    InstallRecorder();
    for (uint32_t n : {0u, 4u}) {
        recorded.clear();
        const uint32_t count = ReadGuestU32(o + 44);
        EXPECT_EQ(CallThiscall(kAddRecorded, o + 40, {n}), count);
        EXPECT_EQ(ReadGuestU32(o + 44), count + n);
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(std::vector<uint32_t>(recorded[0].begin(), recorded[0].begin() + 9),
                  (std::vector<uint32_t>{recorder_address, o, o + 40, count, n, 1, 72, 0x8f990, 0x4b140}));
    }
}

TEST_F(CarrierTest, DestructionAndDeletion) {
    std::vector<std::vector<uint32_t>> steps;  // routine, this, its first word, the array's count at the call
    // The fakes read the array count through this variable by reference, so it must name the
    // current object before anything is destroyed.
    uint32_t o = 0;
    for (uint32_t at : {0x36cb0u, 0x39020u, 0x58f60u})
        Fake(at, Stdcall(0, [&, at](GuestContext* c, const std::vector<uint32_t>&) {
                 steps.push_back({at, c->ecx, ReadGuestU32(c->ecx), ReadGuestU32(o + 44)});
                 return 0u;
             }));
    for (const Carrier& k : kCarriers) {
        SCOPED_TRACE(k.name);
        o = Make(k);
        Fill(o + 40, k.record_size, 1, 0);
        if (k.record_size == 64) WriteWords(ReadGuestU32(o + 40) + 40, {0, 0, 0, 0, 0, 0});
        // Spoils the vtable word after construction. Each step must then see the class's own table
        // again, which shows that the destructor sets it before it calls anything.
        WriteWords(o, {0x0BADBAD0});
        steps.clear();
        CallThiscall(k.destroy, o, {});
        std::vector<std::vector<uint32_t>> want{{0x36cb0, o, k.vtable, 1}};
        // For this class the array's destructor is one of the faked routines, so it appears in the
        // log and the array still counts 1 when the root part goes.
        if (k.record_size == 12) want.push_back({0x58f60, o + 40, ReadGuestU32(o + 40), 1});
        want.push_back({0x39020, o, k.vtable, 1});
        if (k.record_size == 12) {
            EXPECT_EQ(steps, want);
        } else {
            // The array's real destructor ran between: empty when the root part goes.
            ASSERT_EQ(steps.size(), 2u);
            EXPECT_EQ(steps[0], want[0]);
            EXPECT_EQ(steps[1], (std::vector<uint32_t>{0x39020, o, k.vtable, 0}));
            EXPECT_EQ(ReadWords(o + 40, 3), (std::vector<uint32_t>{0, 0, 0}));
        }
        // The free is given the block and the class's instance size: the allocator's free,
        // reached inside mem_free_guarded's frame, sees both of its arguments.
        std::vector<std::vector<uint32_t>> freed;
        const uint32_t allocator = AllocData(4), slots = AllocData(12), kept_allocator = ReadGuestU32(0x2961a0);
        WriteWords(allocator, {slots});
        WriteWords(slots + 8, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                       // The second argument is read from the frame that is current when the
                       // allocator is called, because the allocator's own free receives only the
                       // block.
                       freed.push_back({a[0], ReadGuestU32(c->ebp + 12)});
                       return 0u;
                   }))});
        WriteWords(0x2961a0, {allocator});
        // With flags 0 the object is destroyed but not freed; with 3 it is also freed. In both
        // cases its address is returned.
        for (uint32_t flags : {0u, 3u}) {
            freed.clear();
            steps.clear();
            // Destruction has already run on this object, and the faked array destructor may have
            // left the storage word set. An empty header keeps the deletion from dealing with that
            // storage again.
            WriteWords(o + 40, {0, 0, 0});
            EXPECT_EQ(CallThiscall(k.del, o, {flags}), o);
            EXPECT_EQ(steps.back()[0], 0x39020u);
            const std::vector<std::vector<uint32_t>> want_freed =
                flags == 3 ? std::vector<std::vector<uint32_t>>{{o, k.size}} : std::vector<std::vector<uint32_t>>{};
            EXPECT_EQ(freed, want_freed) << flags;
        }
        // The real allocator goes back in place before the next round, which needs it to build
        // another carrier.
        WriteWords(0x2961a0, {kept_allocator});
    }
    CallCdecl(0xb3bfb, {0x0BADBAD0});  // the lone return
}

// ---- the classes ----

TEST_F(CarrierTest, RegistrationsRowsAndAssertions) {
    std::vector<std::vector<uint32_t>> constructs;
    // Captures the thirteen arguments with which a class is constructed and does nothing else, so
    // no class record comes into being.
    Fake(0x18980, Stdcall(13, [&](GuestContext*, const std::vector<uint32_t>& a) {
             constructs.push_back(a);
             return 0u;
         }));
    const struct {
        uint32_t entry, size, name, constructor, line;
    } rows[] = {{0xb3fe0, 52, 0x24d906, 0xb3f20, 103},
                {0xb40a0, 56, 0x24d91a, 0xb3f30, 105},
                {0xb5390, 52, 0x24dad2, 0xb5380, 101},
                {0xb4610, 1596, 0x24d96a, 0xb4460, 99}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        asserts.clear();
        constructs.clear();
        // The value passed in must turn up unchanged as the ninth argument of the construction
        // call.
        EXPECT_EQ(CallCdecl(r.entry, {0x2304A4}), 0u);
        EXPECT_EQ(constructs, (std::vector<std::vector<uint32_t>>{
                                  {0, r.size, 0x80, 0, 0, 0, 0, r.name, 0x2304A4, 0x229914, 0x4084004, r.constructor,
                                   0x4b140}}));
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x24d660, r.line}));
        EXPECT_EQ(asserts[0].return_address, r.entry);  // the registration's own address
    }
}

// The two shared records are made first, and each link routine is then run on a fresh record of
// its own, so nothing set by one class can satisfy the checks of the next.
TEST_F(CarrierTest, LinksTakeTheRootClassAndTheMetaclass) {
    const uint32_t root = Record(0, 0), meta = Record(0, 0);
    WriteWords(kRootGlobal, {root});
    WriteWords(kMetaclassGlobal, {meta});
    initialised = 1;
    for (const auto& [global, link] : {std::pair{0x448b98u, 0xb1110u}, std::pair{0x448b9cu, 0xb1220u},
                                       std::pair{0x448b94u, 0xb1000u}, std::pair{0x448b90u, 0xb0ef0u}}) {
        SCOPED_TRACE(global);
        const uint32_t own = Record(0x0BAD0036, 0x0BAD0040);
        WriteWords(global, {own});
        registered.clear();
        CallCdecl(link, {});
        EXPECT_EQ(ReadGuestU32(own + 40), root);
        EXPECT_EQ(ReadGuestU32(own + 1184), root);
        EXPECT_EQ(ReadGuestU32(own + 36), meta);
        // The class's own record is registered, and exactly once; the root and the metaclass are
        // not registered again on the way.
        EXPECT_EQ(registered, std::vector<uint32_t>{own});
    }
}

// ---- the guards ----

TEST_F(CarrierTest, GuardedRoutinesNameThemselves) {
    const uint32_t model = NewModel(), record = AllocData(64), array = EmptyArray();
    // Each row gives the expected name, the recorded step at which the fake lets the guards pass,
    // and the call to run. The step must be one that the routine really reaches.
    std::vector<GuardedRoutineRow> rows{
        {"object1968_serialize", 0x24dae4, kObject84, [&] { CallThiscall(kSerialize, model, {Ar(false, 83, 25, 1)}); }},
        {"elem64_serialize", 0x24d950, kReference, [&] { CallCdecl(kElem64, {Ar(false, 83, 25, 1), record}); }},
    };
    const std::pair<uint32_t, uint32_t> arrays[] = {{kElem64Array, 0x24d97c}, {kElem88Array, 0x24d928},
                                                    {kElem52Array, 0x24d93c}};
    for (const auto& [entry, name] : arrays)
        rows.push_back(
            {"array", name, kAccount, [&, entry = entry] { CallCdecl(entry, {Ar(false, 83, 25, 1), array}); }});
    const uint32_t e = Make(kCarriers[0]), f = Make(kCarriers[2]);
    rows.push_back({"object52_e_serialize", 0x24d7d8, kRootSerialize, [&] {
                        const uint32_t a = Ar(true, 83, 25);
                        // Two zero words are the shortest stream that a load of this carrier
                        // accepts: no records, and the unused second word.
                        stream = Words({0, 0});
                        CallThiscall(kSerialize52E, e, {a});
                    }});
    rows.push_back({"object52_f_serialize", 0x24d9e8, kRootSerialize,
                    [&] { CallThiscall(kSerialize52F, f, {Ar(false, 83, 25)}); }});
    ExpectGuardedRoutinesNameThemselves(rows);
    guard_pass_text = false;

    // The carriers that name their object too.
    const uint32_t c = Make(kCarriers[1]), n = Make(kCarriers[3]);
    for (const auto& [routine, object, name] :
         {std::tuple{kSerialize56C, c, 0x24d858u}, std::tuple{kSerialize1596, n, 0x24d8d8u}}) {
        history.clear();
        guard_pass_at = kRootSerialize;
        CallThiscall(routine, object, {Ar(false, 83, 25)});
        // Two lines are expected: the routine's name, then the value that the naming fake derives
        // from this very object.
        ExpectLines(history, {{0x229994, name}, {0x22a69c, 0x00FA0000 + (object & 0xFFFF)}});
    }
    // The wrappers, inside the guard of the array serialiser they call.
    const struct {
        uint32_t entry, name, inner;
    } wrappers[] = {{0xb3680, 0x24d728, 0x24d5fc}, {0xb3710, 0x24d744, 0x24d598}, {0xb37a0, 0x24d760, 0x24d610},
                    {0xb4ea0, 0x24dab4, 0x24d97c}};
    for (const auto& w : wrappers) {
        SCOPED_TRACE(w.name);
        history.clear();
        guard_pass_at = kAccount;
        const uint32_t a = Ar(false, 83, 25, 1);
        EXPECT_EQ(CallCdecl(w.entry, {a, array}), a);
        // The innermost guard reports first, so the array serialiser's name comes before the
        // wrapper's.
        ExpectLines(history, {{0x229994, w.inner}, {0x229994, w.name}});
        // With the skip flag the wrapper returns the archive without calling the array serialiser,
        // not even for the account.
        const uint32_t skipping = Ar(false, 83, 25, 1, 1);
        EXPECT_EQ(CallCdecl(w.entry, {skipping, array}), skipping);
        EXPECT_TRUE(ops.empty());
    }
}

}  // namespace TW_TEST_FILE_ID
