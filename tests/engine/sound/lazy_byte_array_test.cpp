// Lazily loaded byte arrays: the serialiser's stored form at both package versions, the
// loads that leave the data on disk, and the reader that streams it back, through a
// recording archive over one byte stream.
#include <cstring>
#include <string>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the three routines under test. kSerialize is called with {archive, record}
// and returns the archive; kRead is called on a record with {limit, buffer} and returns the number
// of bytes delivered; kRewind takes only the record. The fixture fakes what they call but leaves
// these three alone.
constexpr uint32_t kSerialize = 0x7ffd0, kRead = 0x7fe10, kRewind = 0x7f500;
// The first two are callees that SetUp replaces. kLazySwitch is a guest word: when it is 0, a
// loading serialiser calls the record's load at once, otherwise it only attaches the record.
constexpr uint32_t kCompactIndex = 0x37fc0, kSerializeArray = 0x64030, kLazySwitch = 0x2c5158;
// The reader takes a record position of 0 as having no file data and a negative one as read to the
// end, so the lead must be positive for both signs to be told apart.
constexpr size_t kLead = 13;  // bytes in front of the array, so no position is 0

// Values below 16 are the archive's vtable slots and are used directly as 4 * slot offsets, so
// they cannot be renumbered. Those from 100 up only label faked routines and the record's load in
// the ops log.
enum Op { kBytes = 1, kPosition = 10, kSeek = 13, kAttach = 14, kCompact = 100, kArray = 101, kLoad = 102 };

// The fakes share one byte stream and one position. Store writes through the real serialiser, a
// test then moves position back and loads or reads, and ops shows which archive calls were made
// and in what order.
struct LazyByteArrayTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        vtable = AllocData(4 * 16);
        // Slots without a fake hold a distinct invalid address, so a call through the wrong slot
        // shows its number: slot 3 would jump to 0xBAD00003.
        for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(vtable + 4 * i, 0xBAD00000 + i);
        WriteGuestU32(vtable + 4 * kBytes, FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          ops.push_back({kBytes, a[1]});
                          // The word is noted before Move writes it, because the serialiser stores
                          // a placeholder first and overwrites it later; the final stream alone
                          // could not show both values.
                          if (saving && a[1] == 4) saved_words.push_back(ReadGuestU32(a[0]));
                          Move(a[0], a[1]);
                          return 0u;
                      })));
        WriteGuestU32(vtable + 4 * kPosition, FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                          ops.push_back({kPosition});
                          return static_cast<uint32_t>(position);
                      })));
        WriteGuestU32(vtable + 4 * kSeek, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          ops.push_back({kSeek, a[0]});
                          position = a[0];
                          return 0u;
                      })));
        // The attach records the archive and the position of the count prefix.
        WriteGuestU32(vtable + 4 * kAttach, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          // Only the record's address goes into the log. The archive pointer goes
                          // to record + 4 and the current position to record + 8, the two words
                          // the reader later starts from.
                          ops.push_back({kAttach, a[0]});
                          WriteGuestU32(a[0] + 4, c->ecx);
                          WriteGuestU32(a[0] + 8, static_cast<uint32_t>(position));
                          return 0u;
                      })));
        // Compact index of the test's form: below 0x80 one byte, else two (7 + 8 bits).
        Fake(kCompactIndex, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 ops.push_back({kCompact});
                 uint32_t value = stream.at(position++);
                 if (value & 0x80) value = (value & 0x7f) | stream.at(position++) << 7;
                 WriteGuestU32(a[1], value);
                 return a[0];
             }));
        // a[1] points at the array inside the record (record + 20): data pointer first, count
        // after it. The count prefix takes one byte below 0x80, and two bytes hold at most 15
        // bits, so the data here must stay under 32768 bytes.
        Fake(kSerializeArray, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 ops.push_back({kArray, a[1]});
                 EXPECT_TRUE(saving);
                 const uint32_t count = ReadGuestU32(a[1] + 4);
                 Put(count < 0x80 ? std::vector<uint8_t>{static_cast<uint8_t>(count)}
                                  : std::vector<uint8_t>{static_cast<uint8_t>(count | 0x80), static_cast<uint8_t>(count >> 7)});
                 Move(ReadGuestU32(a[1]), count);
                 return a[0];
             }));
        // The record's load virtual only logs the call. A test that sees kLoad therefore still
        // finds the record's count at 0, which keeps the serialiser's own work separate from the
        // load's.
        record_vtable = AllocData(8);
        WriteGuestU32(record_vtable, FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                          ops.push_back({kLoad});
                          return 0u;
                      })));
        // Starts with the switch set, so loads stay lazy unless a test writes 0 here. The value is
        // neither 0 nor 1, which shows that any bit pattern of this kind counts as set.
        WriteGuestU32(kLazySwitch, 0x00A1B2C3);
    }
    // Writes at the current position and grows the stream only when the bytes reach past its end.
    // That lets the serialiser seek back and overwrite its placeholder without losing the bytes
    // behind it.
    void Put(const std::vector<uint8_t>& bytes) {
        if (stream.size() < position + bytes.size()) stream.resize(position + bytes.size());
        std::memcpy(stream.data() + position, bytes.data(), bytes.size());
        position += bytes.size();
    }
    // The direction comes from the saving member, not from the archive's own words, so the two
    // must agree. When loading, a move past the end of the stream fails the test and leaves the
    // position where it was.
    void Move(uint32_t address, uint32_t size) {
        uint8_t* p = static_cast<uint8_t*>(GuestPtr(address));
        if (saving) {
            Put(std::vector<uint8_t>(p, p + size));
        } else {
            ASSERT_LE(position + size, stream.size());
            std::memcpy(p, stream.data() + position, size);
            position += size;
        }
    }
    // Builds the archive's leading words: vtable, version at +4, two fillers, the loading flag at
    // +16 and the saving flag at +20. The flags are non-zero values other than 1, so a comparison
    // with 1 would show up. It also sets the fixture's saving member, which undoes any value a
    // test gave it before.
    uint32_t Archive(bool load, bool save, uint32_t version) {
        saving = save;
        const uint32_t a = AllocData(48);
        WriteWords(a, {vtable, version, 0x0C0C0C0C, 0x0D0D0D0D, load ? 0x1000u : 0u, save ? 0x2000u : 0u});
        return a;
    }
    // A record is eight words: vtable, archive (+4), stream position (+8), read offset (+12),
    // prefix length (+16), then the array as data pointer (+20), count (+24) and capacity (+28).
    // Empty data gives a null pointer, the state in which a load begins.
    uint32_t Record(const std::vector<uint8_t>& data) {
        const uint32_t bytes = AllocData(static_cast<uint32_t>(data.size()) + 4);
        WriteBytes(bytes, data.data(), data.size());
        const uint32_t r = AllocData(32);
        WriteWords(r, {record_vtable, 0, 0, 0, 0, data.empty() ? 0u : bytes, static_cast<uint32_t>(data.size()),
                       static_cast<uint32_t>(data.size())});
        return r;
    }
    // Consecutive bytes differ by 3 modulo 256, so the pattern repeats only after 256 bytes and a
    // read that starts at the wrong offset gives visibly different data.
    static std::vector<uint8_t> Data(size_t n, uint8_t seed) {
        std::vector<uint8_t> d(n);
        for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(seed + 3 * i);
        return d;
    }
    // A stream holding `data` in the stored form of `version`, after kLead bytes.
    void Store(const std::vector<uint8_t>& data, uint32_t version) {
        stream.assign(kLead, 0x77);
        position = kLead;
        // The stored form comes from the real serialiser, so the loading tests depend on the
        // saving test. Afterwards position stands at the end of the stream and saving is still
        // true; callers move the position back and build a new archive before they load.
        const uint32_t archive = Archive(false, true, version);
        EXPECT_EQ(CallCdecl(kSerialize, {archive, Record(data)}), archive);
        // Drops the calls made while saving, so a test's log holds only its own. saved_words is
        // not cleared and keeps growing over several calls.
        ops.clear();
    }
    std::vector<uint8_t> Bytes(uint32_t address, uint32_t n) {
        const uint8_t* p = static_cast<const uint8_t*>(GuestPtr(address));
        return {p, p + n};
    }
    uint32_t U32At(size_t offset) { uint32_t v; std::memcpy(&v, stream.data() + offset, 4); return v; }

    struct Call {
        // The operation and its one interesting argument. Operations logged without an argument
        // keep 0, so {kLoad} compares equal to a logged load.
        int op;
        uint32_t arg = 0;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> ops;
    std::vector<uint32_t> saved_words;  // the 4-byte words a saving archive was given, in order
    std::vector<uint8_t> stream;
    // The archive's place in the stream, shared by the slot fakes, the count fake and the array
    // fake. Tests set it directly to choose where a load starts.
    size_t position = 0;
    // Tells Move which way bytes go and is checked by the array fake. Archive sets it; a test with
    // an archive that neither loads nor saves must set it by hand afterwards.
    bool saving = false;
    uint32_t vtable = 0, record_vtable = 0;
};

TEST_F(LazyByteArrayTest, SavingStoresTheEndPositionAtLaterVersions) {
    const std::vector<uint8_t> data = Data(5, 0x31);
    Store(data, 62);
    // At version 62 the form is 13 lead bytes, a 4-byte end position, a 1-byte count and 5 data
    // bytes, so the stream is 23 long and the word at 13 holds 23.
    ASSERT_EQ(stream.size(), kLead + 4 + 1 + 5);
    EXPECT_EQ(U32At(kLead), stream.size());
    // The placeholder written first is the start position, then the end goes over it.
    EXPECT_EQ(saved_words, (std::vector<uint32_t>{kLead, static_cast<uint32_t>(stream.size())}));
    EXPECT_EQ(stream[kLead + 4], 5);
    EXPECT_EQ(std::vector<uint8_t>(stream.begin() + kLead + 5, stream.end()), data);
    // After writing the end over the placeholder at 13, the serialiser must seek forward again;
    // otherwise whatever is saved next would overwrite the array.
    EXPECT_EQ(position, stream.size());

    Store(data, 61);
    // Version 61 has no end position, so the count stands directly behind the lead and the total
    // is 19 bytes.
    ASSERT_EQ(stream.size(), kLead + 1 + 5);
    EXPECT_EQ(stream[kLead], 5);

    // An archive that neither loads nor saves serialises the array alone.
    stream.clear();
    position = 0;
    const uint32_t archive = Archive(false, false, 62);
    // Archive has just cleared saving, but the array fake expects it and would otherwise take
    // Move's loading branch. Despite version 62 only 1 + 5 bytes are written, because the end
    // position belongs to a saving archive.
    saving = true;
    CallCdecl(kSerialize, {archive, Record(data)});
    EXPECT_EQ(stream.size(), 6u);
}

TEST_F(LazyByteArrayTest, LoadingLeavesTheDataOnDisk) {
    const std::vector<uint8_t> data = Data(9, 0x52);
    // With the switch set the record is only attached; with 0 its load is called between the
    // attach and the seek. In both cases the archive must end up behind the array.
    for (uint32_t lazy_switch : {0x00A1B2C3u, 0u}) {
        SCOPED_TRACE(lazy_switch);
        Store(data, 62);
        WriteGuestU32(kLazySwitch, lazy_switch);
        position = kLead;
        const uint32_t archive = Archive(true, false, 62), record = Record({});
        EXPECT_EQ(CallCdecl(kSerialize, {archive, record}), archive);
        EXPECT_EQ(ReadGuestU32(record + 4), archive);
        // The record remembers the place of the count, behind the end position: 13 + 4 = 17. The
        // stored end, 13 + 4 + 1 + 9 = 27, then takes the archive past the array without reading
        // the count, so no kCompact appears in the expected calls.
        EXPECT_EQ(ReadGuestU32(record + 8), kLead + 4);
        EXPECT_EQ(ReadGuestU32(record + 24), 0u);
        EXPECT_EQ(position, stream.size());
        std::vector<Call> want{{kBytes, 4}, {kAttach, record}};
        if (lazy_switch == 0) want.push_back({kLoad});
        want.push_back({kSeek, static_cast<uint32_t>(stream.size())});
        EXPECT_EQ(ops, want);
    }
}

TEST_F(LazyByteArrayTest, LoadingAnOldVersionSkipsPrefixAndCount) {
    // Without a stored end position the loader has to read the count and step over that many
    // bytes. 9 has a one-byte prefix and ends at 23; 300 has a two-byte prefix and ends at 315.
    for (size_t n : {size_t{9}, size_t{300}}) {
        Store(Data(n, 0x13), 61);
        position = kLead;
        const uint32_t archive = Archive(true, false, 61), record = Record({});
        EXPECT_EQ(CallCdecl(kSerialize, {archive, record}), archive);
        EXPECT_EQ(ReadGuestU32(record + 8), kLead);
        EXPECT_EQ(position, stream.size()) << n;
        // The attach must come before the count is read, or the record would remember a place
        // behind the prefix instead of 13.
        EXPECT_EQ(ops.front(), (Call{kAttach, record}));
    }
}

// The reader over a record that the load left on disk.
TEST_F(LazyByteArrayTest, ReadingStreamsFromDisk) {
    const std::vector<uint8_t> data = Data(20, 0x90);
    Store(data, 61);
    const uint32_t archive = Archive(true, false, 61), record = Record({});
    // Sets up by hand what an attach leaves: the archive and the position of the count prefix.
    // Count, read offset and prefix length are still 0, so the first read has to find them in the
    // stream.
    WriteWords(record + 4, {archive, kLead});
    position = 5;  // the archive's own place, put back by every read
    const uint32_t buffer = AllocData(64);
    // Asking for 28 of 20 bytes returns 20. Reaching the end negates the position from 13 to -13
    // and copies that into the read offset, which marks the record as finished without losing its
    // place.
    EXPECT_EQ(CallThiscall(kRead, record, {28, buffer}), 20u);
    EXPECT_EQ(Bytes(buffer, 20), data);
    EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(record + 8)), -static_cast<int32_t>(kLead));
    EXPECT_EQ(ReadGuestU32(record + 12), ReadGuestU32(record + 8));
    EXPECT_EQ(ReadGuestU32(record + 16), 1u);
    EXPECT_EQ(ReadGuestU32(record + 24), 20u);
    EXPECT_EQ(ReadGuestU32(record + 20), 0u);  // the data pointer stays untouched
    EXPECT_EQ(position, 5u);
    // The negative position makes a further read return 0 until the record is rewound.
    EXPECT_EQ(CallThiscall(kRead, record, {4, buffer}), 0u);

    // Rewinding a finished record turns -13 back into 13, so the next read starts from the first
    // data byte again.
    CallThiscall(kRewind, record);
    EXPECT_EQ(ReadGuestU32(record + 8), kLead);
    // Clears more of the buffer than the next read may fill, so a write beyond the requested 4
    // bytes would show among the last four.
    std::memset(GuestPtr(buffer), 0, 8);
    EXPECT_EQ(CallThiscall(kRead, record, {4, buffer}), 4u);
    EXPECT_EQ(Bytes(buffer, 8), (std::vector<uint8_t>{0x90, 0x93, 0x96, 0x99, 0, 0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(record + 12), 4u);

    // A record without file data, or one read to its end, reads nothing and leaves the
    // archive and the record alone.
    const uint32_t empty = Record({});
    WriteWords(empty + 4, {archive, 0, 0x0E0E0E0E});
    const uint32_t finished = Record({});
    // A negative position such as -40 means finished. The filler in the read offset behind it lets
    // the whole-record comparison show that the reader returned before touching anything.
    WriteWords(finished + 4, {archive, 0u - 40, 0x0F0F0F0F});
    for (uint32_t r : {empty, finished}) {
        ops.clear();
        const std::vector<uint8_t> before = Bytes(r, 32);
        EXPECT_EQ(CallThiscall(kRead, r, {4, buffer}), 0u);
        EXPECT_TRUE(ops.empty());
        EXPECT_EQ(Bytes(r, 32), before);
    }
    // Rewinding a readable record only resets its read position.
    WriteWords(record + 8, {kLead, 9});
    CallThiscall(kRewind, record);
    EXPECT_EQ(ReadGuestU32(record + 8), kLead);
    EXPECT_EQ(ReadGuestU32(record + 12), 0u);
}

TEST_F(LazyByteArrayTest, ReadsContinueAndATwoBytePrefixIsSkipped) {
    // 30 fits a one-byte count, 200 needs two. The data starts at 13 + prefix, so a reader that
    // assumed one byte would deliver the second count byte as data.
    for (auto [n, prefix] : std::vector<std::pair<size_t, uint32_t>>{{30, 1}, {200, 2}}) {
        const std::vector<uint8_t> data = Data(n, 0x21);
        Store(data, 61);
        const uint32_t archive = Archive(true, false, 61), record = Record({});
        WriteWords(record + 4, {archive, kLead});
        const uint32_t buffer = AllocData(256);
        for (uint32_t part = 0; part < 2; ++part) {
            // The archive stands somewhere else before each of the two reads. The reader must
            // therefore seek by the record's own offset, 0 and then 10, and afterwards put the
            // archive back at 7 or 8.
            position = 7 + part;
            EXPECT_EQ(CallThiscall(kRead, record, {10, buffer}), 10u);
            EXPECT_EQ(Bytes(buffer, 10), std::vector<uint8_t>(data.begin() + 10 * part, data.begin() + 10 * part + 10));
            EXPECT_EQ(position, 7u + part);
        }
        EXPECT_EQ(ReadGuestU32(record + 16), prefix);
        EXPECT_EQ(ReadGuestU32(record + 24), n);
        EXPECT_EQ(ReadGuestU32(record + 12), 20u);
        // A read that ends exactly at the end of the data finishes the record.
        EXPECT_EQ(CallThiscall(kRead, record, {static_cast<uint32_t>(n) - 20, buffer}), n - 20);
        EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(record + 8)), -static_cast<int32_t>(kLead));
        EXPECT_EQ(ReadGuestU32(record + 12), ReadGuestU32(record + 8));
    }
}

// The guards' catch blocks: the rethrow of the caught text and the name in the history.
TEST_F(LazyByteArrayTest, CatchBlocksRethrowAndNameTheirRoutine) {
    // Addresses inside one guard's catch code: the part that throws the caught text again, the
    // part that adds the routine's name to the history, and the address of that name.
    struct Funclets {
        uint32_t rethrow, unwind, name_text;
    };
    for (const Funclets& f : std::vector<Funclets>{{0x7f550, 0x7f564, 0x244e04},
                                                  {0x7ff7e, 0x7ff92, 0x244ef4},
                                                  {0x80122, 0x80136, 0x244f48}}) {
        SCOPED_TRACE(testing::Message() << std::hex << f.rethrow);
        // Points the frame base into the middle of a block, so that the locals below it, down to
        // base - 0x60, lie in memory the test owns.
        const uint32_t base = AllocData(0x100) + 0x80;
        history.clear();
        // The caught text pointer lies at base - 0x18. The rethrow copies it to base - 0x1c and
        // throws the address of that copy; the value differs for each routine, so one left over
        // from an earlier turn would not match.
        WriteGuestU32(base - 0x18, 0x00C0FFEE + f.rethrow);
        GuestThrowReachedHost t = EnterUntilThrow(f.rethrow, base, base - 0x60);
        EXPECT_EQ(t.object, base - 0x1c);
        EXPECT_EQ(ReadGuestU32(base - 0x1c), 0x00C0FFEE + f.rethrow);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        t = EnterUntilThrow(f.unwind, base, base - 0x60);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], f.name_text);
    }
}

// The serialiser's entries, each entered with the frame and registers its comment gives:
// esi = the archive, edi = the record under the guard frame; each ends as the routine does,
// with eax = the archive and the caller's registers, stack and chain head back.
TEST_F(LazyByteArrayTest, SerializerEntries) {
    // The order matters: the code below compares stages with < and >=. The stages from kHead to
    // kReturn follow the epilogue's steps, so a later one implies that the earlier ones are
    // already undone.
    enum Stage { kBody, kSeekPush, kSeekThis, kSeekCall, kSaveSeekCall, kReturned, kHead, kUnlink, kPopEdi,
                 kPopEsi, kPopEbx, kDropFrame, kPopEbp, kReturn, kPlain, kPlainPush, kPlainCall };
    struct Case {
        uint32_t entry;
        Stage stage;
        // loading picks the archive built for the case. zf is the flag the entry finds: at 0x80000
        // it is clear for a loading archive and set for one that is not, and the routine branches
        // on it.
        bool loading, zf;
    };
    const std::vector<Case> cases{
        {0x80000, kBody, true, false}, {0x80000, kBody, false, true}, {0x80002, kBody, true, true},
        {0x80062, kSeekPush, true, true}, {0x80063, kSeekThis, true, true}, {0x80065, kSeekCall, true, true},
        {0x800e1, kSaveSeekCall, false, true}, {0x80068, kReturned, true, true}, {0x800e4, kReturned, false, true},
        {0x8006a, kHead, true, true}, {0x800e6, kHead, false, true}, {0x8006d, kUnlink, true, true},
        {0x800e9, kUnlink, false, true}, {0x80074, kPopEdi, true, true}, {0x800f0, kPopEdi, false, true},
        {0x80075, kPopEsi, true, true}, {0x800f1, kPopEsi, false, true}, {0x80076, kPopEbx, true, true},
        {0x800f2, kPopEbx, false, true}, {0x80077, kDropFrame, true, true}, {0x800f3, kDropFrame, false, true},
        {0x80079, kPopEbp, true, true}, {0x800f5, kPopEbp, false, true}, {0x8007a, kReturn, true, true},
        {0x800fa, kPlain, false, true}, {0x800fc, kPlainPush, false, true}, {0x800fe, kPlainCall, false, true},
    };
    const std::vector<uint8_t> data = Data(6, 0x44);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.entry);
        const uint32_t version = c.entry == 0x80002 ? 61 : 62;  // an old version attaches first
        Store(data, version);
        // The end is taken before the stream is cut: 13 + 4 + 1 + 6 = 24 for version 62. The seek
        // stages need it as the argument that the earlier code would have worked out.
        const uint32_t end = static_cast<uint32_t>(stream.size());
        if (!c.loading) stream.resize(kLead);  // the plain serialisation writes the array again from here
        position = kLead;
        const uint32_t archive = c.loading ? Archive(true, false, version) : Archive(false, false, 62);
        if (!c.loading) saving = true;
        const uint32_t record = Record(c.loading ? std::vector<uint8_t>{} : data);
        // The routine is entered in the middle, so the test builds the frame its prologue would
        // have made: old ebp, guard state, handler, previous chain head, 0x1c bytes of locals,
        // then ebx, esi and edi. A different order would make the epilogue restore the wrong
        // values.
        PrepareCall({archive, record});
        const uint32_t esp = ctx.esp, head = ReadGuestU32(kpcr);
        auto push = [this](uint32_t v) { ctx.esp -= 4; WriteGuestU32(ctx.esp, v); };
        const uint32_t saved_ebp = ctx.ebp, saved_ebx = ctx.ebx, saved_esi = ctx.esi, saved_edi = ctx.edi;
        push(ctx.ebp);
        ctx.ebp = ctx.esp;
        push(0);
        push(0x19ec90);
        push(head);
        WriteGuestU32(kpcr, ctx.esp);
        ctx.esp -= 0x1c;
        push(ctx.ebx);
        push(ctx.esi);
        push(ctx.edi);
        ctx.esi = archive, ctx.edi = record;
        // The scratch registers get recognisable junk, so an entry that relies on one its stage
        // does not define fails visibly; the switch below overwrites those a stage does define.
        ctx.eax = 0xEAEAEAEA, ctx.ecx = 0xECECECEC, ctx.edx = 0xEDEDEDED, ctx.ebx = 0xEBEBEBEB;
        ctx.zf = c.zf;
        switch (c.stage) {
            // Each of these stages supplies what the instructions before it would have left in
            // registers or on the stack. The save path keeps the vtable in eax where the load path
            // keeps it in edx.
            case kSeekPush: ctx.eax = end, ctx.edx = vtable; break;
            case kSeekThis: push(end), ctx.edx = vtable; break;
            case kSeekCall: push(end), ctx.ecx = archive, ctx.edx = vtable; break;
            case kSaveSeekCall: push(end), ctx.ecx = archive, ctx.eax = vtable; break;
            case kPlainPush: ctx.eax = record + 20; break;
            case kPlainCall: push(record + 20), push(archive); break;
            default: break;
        }
        // The epilogue's stages: what has been undone before the entry.
        if (c.stage >= kHead && c.stage <= kReturn) ctx.eax = archive;
        if (c.stage == kUnlink) ctx.ecx = head;
        // These conditions build on one another. For an entry at kPopEbx the chain head is back,
        // edi and esi are restored and esp has moved up by 8; kPopEbp then takes esp straight from
        // ebp and drops the rest.
        if (c.stage >= kPopEdi && c.stage <= kReturn) WriteGuestU32(kpcr, head);
        if (c.stage >= kPopEsi && c.stage <= kReturn) ctx.edi = saved_edi, ctx.esp += 4;
        if (c.stage >= kPopEbx && c.stage <= kReturn) ctx.esi = saved_esi, ctx.esp += 4;
        if (c.stage >= kDropFrame && c.stage <= kReturn) ctx.ebx = saved_ebx, ctx.esp += 4;
        if (c.stage >= kPopEbp && c.stage <= kReturn) ctx.esp = ctx.ebp;
        if (c.stage == kReturn) ctx.ebp = saved_ebp, ctx.esp += 4;
        LookupGuestFunction(c.entry)(&ctx);
        EXPECT_EQ(ctx.eax, archive);
        // One word above the starting esp means that only the return address was popped; both
        // arguments stay for the caller to remove.
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        // Only entries that begin before the attach can leave the archive in the record; the later
        // ones start after it.
        if (c.stage == kBody && c.loading) {
            EXPECT_EQ(ReadGuestU32(record + 4), archive);
        }
        if (c.stage <= kSaveSeekCall && c.loading) {
            EXPECT_EQ(position, end);
        }
        if (c.stage >= kPlain || (c.stage == kBody && !c.loading)) {
            EXPECT_EQ(stream.size(), kLead + 1 + data.size());  // the array alone, no end position
        }
    }
}

}  // namespace TW_TEST_FILE_ID
