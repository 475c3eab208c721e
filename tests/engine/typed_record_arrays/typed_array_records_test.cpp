// The record classes object56_d and object72_e to object72_r: their class boilerplate and
// internal constructors, the releases of their arrays, and the member routines of the ten
// classes whose code lies in the record bases' file, through the real compact index, array
// storage and archive_serialize over a byte-stream archive; the companion constructors and
// 32-byte slot append of the particle emitter's file are real, the other callees (object44's
// part among them) recording fakes.
#include <cstdio>
#include <cstring>

#include "runtime/kit/kit.h"
#include "engine/collision/bases_fixture.h"

namespace TW_TEST_FILE_ID {

// The object60 part and the array behind it.
constexpr uint32_t kWord40 = 40, kElementSize = 44, kWord48 = 48, kTypeCode = 52, kByte56 = 56, kArray = 60;
constexpr uint32_t kSavingWord = 20;
constexpr uint32_t kLoadingFlag = 0x01000000, kSavingFlag = 0x00000100;  // whole words tested, not bytes
// Callees faked here.
constexpr uint32_t kConditionalDestroy = 0x36cb0, kObject60Destroy = 0x94730, kRelease12 = 0x58f60,
                   kRelease24B = 0x6dab0, kObject44Serialize = 0xe59a0, kArray12Serialize = 0xb2190, kTwoWordArraySerialize = 0x646b0,
                   kAppend8 = 0x668e0, kAppend36 = 0x665b0, kMemCopy = 0x13580;
constexpr int kFakedArrayOp = 300;  // the op a faked array serialiser leaves in `ops`

// The compact form written from its layout: first byte sign 0x80, continuation 0x40 and six
// value bits; then bytes of continuation 0x80 and seven value bits; at most five.
std::vector<uint8_t> Compact(int32_t value) {
    uint32_t m = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    std::vector<uint8_t> out{static_cast<uint8_t>((value < 0 ? 0x80 : 0) | (m >= 0x40 ? 0x40 : 0) | (m & 0x3f))};
    for (m >>= 6; m != 0; m >>= 7) out.push_back(static_cast<uint8_t>((m >= 0x80 ? 0x80 : 0) | (m & 0x7f)));
    return out;
}

struct TypedArrayTest : BasesFixture {
    // A raw transfer of the archive: where it was, its return address and the guard frame
    // innermost at it; through archive_serialize, the return address into its caller; from
    // the compact index (a frame-pointer routine), the return address into its caller.
    struct Move {
        uint32_t address, size, return_address, handler, try_level, serialize_caller = 0, frame_caller = 0;
    };
    std::vector<Move> moves;

    void SetUp() override {
        BasesFixture::SetUp();
        for (uint32_t g = 0x448c38; g <= 0x448c70; g += 4) WriteWords(g, {0});
        // Slot 1 as the recording archive's, noting the call's return address and frame.
        WriteWords(vtable + 4, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       const uint32_t frame = ReadGuestU32(kpcr);
                       ops.push_back({1, a[0], a[1], a[1] == 1 ? ReadGuestU8(a[0]) : 0u});
                       // archive_serialize has pushed esi and the two arguments below its return.
                       moves.push_back({a[0], a[1], ReadGuestU32(c->esp), ReadGuestU32(frame + 4),
                                        ReadGuestU32(frame + 8), ReadGuestU32(c->esp + 0x10),
                                        OnStack(c->ebp) ? ReadGuestU32(c->ebp + 4) : 0u});
                       MoveBytes(a[0], a[1]);
                       return 0x5107AAAAu;
                   }))});
        // object44's part: the root part noted, then its word +40 as 4 raw bytes, under the
        // caller's guard.
        Fake(kObject44Serialize, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t frame = ReadGuestU32(kpcr), at = c->ecx + kWord40;
                 ops.push_back({kBaseOp, c->ecx, a[0]});
                 ops.push_back({1, at, 4});
                 moves.push_back({at, 4, ReadGuestU32(c->esp), ReadGuestU32(frame + 4), ReadGuestU32(frame + 8)});
                 MoveBytes(at, 4);
                 return 0x0B4E0044u;
             }));
        Fake(kConditionalDestroy, Recording("conditional destroy", 0));
        Fake(kObject60Destroy, Recording("object60 destroy", 0));
        Fake(kRelease12, Recording("release 12", 0));
        Fake(kRelease24B, Recording("release 24", 0));
        for (uint32_t at : {kArray12Serialize, kTwoWordArraySerialize})
            Fake(at, Cdecl(2, [this, at](GuestContext*, const std::vector<uint32_t>& a) {
                     ops.push_back({kFakedArrayOp, at, a[1]});
                     EXPECT_EQ(a[0], current_archive);
                     return a[0];
                 }));
        // The 8- and 36-byte slot appends of other files: the append rule, with room that the
        // loading reserved beforehand.
        for (const auto& [at, element_size] : {std::pair{kAppend8, 8u}, {kAppend36, 36u}}) {
            const uint32_t size = element_size;
            Fake(at, Cdecl(2, [size](GuestContext*, const std::vector<uint32_t>& a) {
                     const uint32_t array = a[1], n = ReadGuestU32(array + 4);
                     WriteGuestU32(array + 4, n + 1);
                     EXPECT_LE(static_cast<int32_t>(n + 1), static_cast<int32_t>(ReadGuestU32(array + 8)));
                     return ReadGuestU32(array) + n * size;
                 }));
        }
    }

    // An archive of `version` for saving or loading, its words distinctive.
    uint32_t NewArchive(bool load, int32_t version) {
        const uint32_t a = Archive(load);
        WriteWords(a + 4, {static_cast<uint32_t>(version)});
        WriteWords(a + kArchiveLoading, {load ? kLoadingFlag : 0u});
        WriteWords(a + kSavingWord, {load ? 0u : kSavingFlag});
        moves.clear();
        current_archive = a;
        return a;
    }
    static constexpr uint32_t kArchiveLoading = 16;
    uint32_t current_archive = 0;

    // A block of the fake allocator's heap (so that the array storage may reallocate or free it).
    uint32_t HeapBlock(uint32_t size) {
        const uint32_t allocator = ReadGuestU32(0x2961a0);
        const uint32_t block = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {size, 0x7A670000});
        allocator_calls.clear();
        return block;
    }
    // `count` elements of `size` bytes with a word distinct from every other, in an array
    // record at `array` with room for `max`.
    std::vector<uint32_t> FillArray(uint32_t array, uint32_t size, uint32_t count, uint32_t max, uint32_t seed) {
        const uint32_t data = HeapBlock(size * max);
        std::vector<uint32_t> words;
        for (uint32_t k = 0; k < size * count / 4; ++k) words.push_back(seed + 0x01010101 * (k + 1));
        for (uint32_t k = 0; k < words.size(); ++k) WriteGuestU32(data + 4 * k, words[k]);
        WriteWords(array, {data, count, max});
        return words;
    }
    // A 72-byte object with a distinctive word everywhere and a pattern beside the byte +56.
    uint32_t Object72() {
        const uint32_t o = HeapBlock(80);
        for (uint32_t i = 0; i < 80; ++i) WriteGuestU8(o + i, static_cast<uint8_t>(0xC3 ^ (i * 11)));
        WriteWords(o, {0x0BAD7200});
        WriteWords(o + kWord40, {0x40404040, 0x44440044, 0x48480048, 0x52520052});
        return o;
    }
    static bool OnStack(uint32_t address) { return address >= kStackTop - kStackSize && address < kStackTop - 4; }
    void Garble() {
        for (uint32_t a = kStackTop - 0x1000; a < kStackTop - 0x20; a += 4) WriteGuestU32(a, 0xA5A50000 + (a & 0xFFFF));
    }
    // The ops that moved object or element bytes (not the compact index's stack buffer).
    std::vector<ArchiveOp> ObjectOps() const {
        std::vector<ArchiveOp> out;
        for (const ArchiveOp& op : ops)
            if (op.slot != 1 || op.a < kStackTop - kStackSize || op.a >= kStackTop) out.push_back(op);
        return out;
    }
    static void PutWords(std::vector<uint8_t>& s, const std::vector<uint32_t>& words) {
        for (uint32_t w : words) Put32(s, w);
    }
    static void PutBytes(std::vector<uint8_t>& s, const std::vector<uint8_t>& bytes) {
        s.insert(s.end(), bytes.begin(), bytes.end());
    }
};

// ---- the array serialisers ----

struct ArrayRow {
    const char* name;
    uint32_t entry, handler, size, end;  // end: the routine's rethrow funclet
    uint32_t element;                    // the element serialiser (0: its two words in line)
};
constexpr ArrayRow kArrays[] = {
    {"dyn_array8_serialize", 0xe74f0, 0x1a2b80, 8, 0xe75cd, 0},
    {"dyn_array40_serialize_h", 0xe7770, 0x1a2bc0, 40, 0xe782e, 0xe7860},
    {"dyn_array28_serialize_k", 0xe7a60, 0x1a2be0, 28, 0xe7b1f, 0xe7b50},
    {"dyn_array24_serialize_l", 0xe7d30, 0x1a2c00, 24, 0xe7dee, 0xe86c0},
    {"dyn_array36_serialize", 0xe7fe0, 0x1a2c40, 36, 0xe809e, 0xe80d0},
    {"dyn_array32_serialize_e82e0", 0xe82e0, 0x1a2c80, 32, 0xe839f, 0xe83d0},
    {"dyn_array24_serialize_q", 0xe85d0, 0x1a2cc0, 24, 0xe868e, 0xe86c0},
    {"dyn_array28_serialize_r", 0xe88a0, 0x1a2d00, 28, 0xe895f, 0xe7b50},
    {"dyn_array40_serialize_j", 0xe8b50, 0x1a2d40, 40, 0xe8c0e, 0xe8c40},
};

// Writing: the byte accounting (count and max apart), the compact count, then every word of
// every element in ascending order through archive_serialize; the array is left as it was.
TEST_F(TypedArrayTest, ArraySerialisersWriteTheCountThenEveryWordInOrder) {
    for (const ArrayRow& r : kArrays) {
        SCOPED_TRACE(r.name);
        const uint32_t array = AllocData(12), archive = NewArchive(false, 75);
        const std::vector<uint32_t> words = FillArray(array, r.size, 3, 7, r.entry << 8);
        const std::vector<uint32_t> before = ReadWords(array, 3);
        Garble();
        EXPECT_EQ(CallCdecl(r.entry, {archive, array}), archive);
        std::vector<uint8_t> want = Compact(3);
        PutWords(want, words);
        EXPECT_EQ(stream, want);
        std::vector<ArchiveOp> want_ops{{5, 3 * r.size, 7 * r.size}};
        for (uint32_t k = 0; k < words.size(); ++k) want_ops.push_back({1, before[0] + 4 * k, 4});
        EXPECT_EQ(ObjectOps(), want_ops);
        EXPECT_EQ(handlers, std::vector<uint32_t>{r.handler});
        EXPECT_EQ(ReadWords(array, 3), before);
        for (const Move& m : moves) {
            if (m.size == 1) {  // the compact index's own bytes, called from inside the routine
                EXPECT_GT(m.frame_caller, r.entry);
                EXPECT_LT(m.frame_caller, r.end);
                continue;
            }
            EXPECT_EQ(m.return_address, 0x14a04u);
            if (r.element != 0) continue;
            // The words in line return inside the routine.
            EXPECT_GT(m.serialize_caller, r.entry);
            EXPECT_LT(m.serialize_caller, r.end);
        }
    }
}

// Loading: the old elements' room given back and exactly the stored count reserved (one
// reallocation of n × S bytes), then n slots filled word by word in ascending order, count =
// max = n; loading 0 reads no element byte.
TEST_F(TypedArrayTest, ArraySerialisersLoadExactlyTheStoredCount) {
    for (const ArrayRow& r : kArrays) {
        for (uint32_t n : {5u, 0u, 70u}) {
            SCOPED_TRACE(testing::Message() << r.name << " n " << n);
            const uint32_t array = AllocData(12);
            FillArray(array, r.size, 2, 3, 0x0DD00000);
            const uint32_t old_data = ReadGuestU32(array);
            stream = Compact(static_cast<int32_t>(n));
            std::vector<uint32_t> words;
            for (uint32_t k = 0; k < n * r.size / 4; ++k) words.push_back(0x9E000000 + r.size * 0x10000 + k * 0x0107);
            PutWords(stream, words);
            const uint32_t archive = NewArchive(true, 75);
            allocator_calls.clear();
            Garble();
            EXPECT_EQ(CallCdecl(r.entry, {archive, array}), archive);
            EXPECT_EQ(cursor, stream.size());
            const uint32_t data = ReadGuestU32(array);
            EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{n, n}));
            EXPECT_EQ(ReadWords(data, words.size()), words);
            ASSERT_EQ(allocator_calls.size(), 1u);
            EXPECT_EQ(allocator_calls[0].slot, 1);
            EXPECT_EQ(allocator_calls[0].block, old_data);
            EXPECT_EQ(allocator_calls[0].size, n * r.size);
            std::vector<ArchiveOp> want_ops{{5, 2 * r.size, 3 * r.size}};
            for (uint32_t k = 0; k < words.size(); ++k) want_ops.push_back({1, data + 4 * k, 4});
            EXPECT_EQ(ObjectOps(), want_ops);
            for (const Move& m : moves) {
                if (m.size != 1) continue;  // the stored count, read from inside the routine
                EXPECT_GT(m.frame_caller, r.entry);
                EXPECT_LT(m.frame_caller, r.end);
            }
        }
    }
}

// The count is stored in the compact form at every length, from the array's own count word
// (which keeps its value); a negative count writes no element.
TEST_F(TypedArrayTest, CompactCountAtEveryLength) {
    const int32_t counts[] = {0,        1,         63,          64,          8191,        8192,
                              -1,       -63,       -64,         -8191,       -8192,       -(1 << 20) + 1,
                              -(1 << 20), -(1 << 27) + 1, -(1 << 27), -0x7FFFFFFF, INT32_MIN};
    for (int32_t count : counts) {
        SCOPED_TRACE(count);
        const uint32_t array = AllocData(12), archive = NewArchive(false, 75);
        const uint32_t room = count > 0 ? static_cast<uint32_t>(count) : 1u;
        const std::vector<uint32_t> words = FillArray(array, 8, count > 0 ? room : 0, room, 0x08000000);
        WriteWords(array + 4, {static_cast<uint32_t>(count)});
        CallCdecl(0xe74f0, {archive, array});
        std::vector<uint8_t> want = Compact(count);
        EXPECT_EQ(want.size(), count == 0 || count == 1 || count == 63 || count == -1 || count == -63 ? 1u
                               : (count >= -8191 && count <= 8191)                                 ? 2u
                               : (count >= -(1 << 20) + 1)                                        ? 3u
                               : (count >= -(1 << 27) + 1)                                        ? 4u
                                                                                                   : 5u);
        PutWords(want, words);
        EXPECT_EQ(stream, want);
        EXPECT_EQ(ReadGuestU32(array + 4), static_cast<uint32_t>(count));
    }
}

// A negative stored count, or one whose elements reach 2^31 bytes, ends the load naming the
// routine (its address and name); one element fewer passes to the emptying, and an array the
// allocator then leaves without storage is never written through. (The allocator gives no
// storage throughout, so a count that slipped through would end on the other message at once.)
TEST_F(TypedArrayTest, StoredCountsOutOfRangeEndTheLoad) {
    const auto Routine = [](uint32_t entry) {
        char text[48];
        std::snprintf(text, sizeof text, "guest routine %08X cannot go on: ", entry);
        return std::string(text);
    };
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    WriteWords(ReadGuestU32(allocator) + 4, {FakeAt(Stdcall(3, [](GuestContext*, const std::vector<uint32_t>&) {
                   return 0u;
               }))});
    for (const ArrayRow& r : kArrays) {
        SCOPED_TRACE(r.name);
        const int32_t first_too_many = static_cast<int32_t>(((uint64_t{1} << 31) + r.size - 1) / r.size);
        for (int32_t n : {-1, INT32_MIN, first_too_many}) {
            stream = Compact(n);
            const uint32_t array = MakeArray(0, 0, 0), archive = NewArchive(true, 75);
            EXPECT_DEATH(CallCdecl(r.entry, {archive, array}),
                         Routine(r.entry) + r.name + ": stored count " + std::to_string(n) + " of " +
                             std::to_string(r.size) + "-byte elements is out of range");
        }
        stream = Compact(first_too_many - 1);
        const uint32_t array = MakeArray(0, 0, 0), archive = NewArchive(true, 75);
        EXPECT_DEATH(CallCdecl(r.entry, {archive, array}), Routine(r.entry) + "loaded array has no storage");
    }
    InstallAllocator();
}

// The head of dyn_array28_serialize_r's loading loop, entered with its frame built: the
// elements from the index in ebx to the stored count in [ebp-0x1c], then the routine's end.
TEST_F(TypedArrayTest, LoadLoopEntryLoadsTheRemainingElements) {
    const uint32_t array = AllocData(12);
    const std::vector<uint32_t> first = FillArray(array, 28, 2, 5, 0x28280000);
    stream.clear();
    std::vector<uint32_t> rest;
    for (uint32_t k = 0; k < 3 * 7; ++k) rest.push_back(0x2E000000 + 0x0301 * k);
    PutWords(stream, rest);
    const uint32_t archive = NewArchive(true, 75);
    PrepareCall({archive, array});
    const uint32_t head = ReadGuestU32(kpcr);
    guest::GuardFrameEnter(&ctx, 0x1a2d00, 16);
    WriteGuestU32(ctx.ebp - 0x1c, 5);
    ctx.esi = array;
    ctx.edi = archive;
    ctx.ebx = 2;
    ctx.eax = 0xEAEAEAEA;
    ctx.ecx = 0xECECECEC;
    ctx.edx = 0xEDEDEDED;
    LookupGuestFunction(0xe890d)(&ctx);
    EXPECT_EQ(ctx.eax, archive);
    EXPECT_EQ(ctx.esp, kStackTop - 8);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_EQ(cursor, stream.size());
    EXPECT_EQ(ReadGuestU32(array + 4), 5u);
    std::vector<uint32_t> all = first;
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(ReadWords(ReadGuestU32(array), all.size()), all);
}

// The element serialisers: each word through archive_serialize in ascending order, eax = the
// archive.
TEST_F(TypedArrayTest, ElementSerialisersMoveTheirWordsInOrder) {
    struct Row {
        uint32_t entry, words, end;
    };
    // end: the next routine
    const Row rows[] = {{0xe86c0, 6, 0xe8720}, {0xe7b50, 7, 0xe7bc0},  {0xe83d0, 8, 0xe8450},
                        {0xe80d0, 9, 0xe8160}, {0xe7860, 10, 0xe78f0}, {0xe8c40, 10, 0xe8cd0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.entry);
        const uint32_t element = AllocData(48), archive = NewArchive(false, 75);
        std::vector<uint32_t> words;
        for (uint32_t k = 0; k < 12; ++k) WriteWords(element + 4 * k, {r.entry * 16 + k});
        for (uint32_t k = 0; k < r.words; ++k) words.push_back(r.entry * 16 + k);
        EXPECT_EQ(CallCdecl(r.entry, {archive, element}), archive);
        std::vector<uint8_t> want;
        PutWords(want, words);
        EXPECT_EQ(stream, want);
        ASSERT_EQ(moves.size(), r.words);
        for (uint32_t k = 0; k < r.words; ++k) {
            EXPECT_EQ(moves[k].address, element + 4 * k);
            // Each call returns inside the routine, after the one before it.
            EXPECT_GT(moves[k].serialize_caller, k == 0 ? r.entry : moves[k - 1].serialize_caller);
            EXPECT_LT(moves[k].serialize_caller, r.end);
        }
    }
}

// ---- the class serialise routines ----

struct ClassRow {
    const char* name;
    uint32_t entry, handler, end, size;
    uint32_t array_handler;  // 0: the array serialiser is another file's (faked)
};
constexpr ClassRow kClasses[] = {
    {"object72_e", 0xe72c0, 0x1a2b40, 0xe7340, 12, 0},        {"object72_g", 0xe7440, 0x1a2b70, 0xe74c0, 8, 0x1a2b80},
    {"object72_h", 0xe76c0, 0x1a2bb0, 0xe7740, 40, 0x1a2bc0}, {"object72_k", 0xe79b0, 0x1a2bd0, 0xe7a30, 28, 0x1a2be0},
    {"object72_l", 0xe7c80, 0x1a2bf0, 0xe7d00, 24, 0x1a2c00}, {"object72_n", 0xe7f30, 0x1a2c30, 0xe7fb0, 36, 0x1a2c40},
    {"object72_p", 0xe8230, 0x1a2c70, 0xe82b0, 32, 0x1a2c80}, {"object72_q", 0xe8520, 0x1a2cb0, 0xe85a0, 24, 0x1a2cc0},
    {"object72_r", 0xe87f0, 0x1a2cf0, 0xe8870, 28, 0x1a2d00}, {"object72_j", 0xe8aa0, 0x1a2d30, 0xe8b20, 40, 0x1a2d40},
};

// The object44 part (root part and +40), from version 75 on the element size (slot 1 itself,
// under the routine's guard), +48 and the type code (through archive_serialize), then the
// class's array; the byte +56 never moves. A round trip brings everything back.
TEST_F(TypedArrayTest, ClassSerialisersMoveTheElementDescriptionFromVersion75) {
    for (const ClassRow& c : kClasses) {
        for (int32_t version : {74, 75, 0x100, -1}) {
            SCOPED_TRACE(testing::Message() << c.name << " version " << version);
            const bool described = version >= 75;
            const uint32_t o = Object72(), archive = NewArchive(false, version);
            const std::vector<uint32_t> words = FillArray(o + kArray, c.size, 3, 4, c.entry << 12);
            const std::vector<uint32_t> fields = ReadWords(o + kWord40, 4);
            const uint32_t byte_word = ReadGuestU32(o + kByte56);
            CallThiscall(c.entry, o, {archive});
            std::vector<ArchiveOp> want_ops{{kBaseOp, o, archive}, {1, o + kWord40, 4}};
            if (described)
                for (uint32_t f : {kElementSize, kWord48, kTypeCode}) want_ops.push_back({1, o + f, 4});
            std::vector<uint8_t> want;
            PutWords(want, described ? fields : std::vector<uint32_t>{fields[0]});
            if (c.array_handler == 0) {
                want_ops.push_back({kFakedArrayOp, kArray12Serialize, o + kArray});
            } else {
                want_ops.push_back({5, 3 * c.size, 4 * c.size});
                for (uint32_t k = 0; k < words.size(); ++k) want_ops.push_back({1, ReadGuestU32(o + kArray) + 4 * k, 4});
                PutBytes(want, Compact(3));
                PutWords(want, words);
                EXPECT_EQ(handlers, std::vector<uint32_t>{c.array_handler});
            }
            EXPECT_EQ(ObjectOps(), want_ops);
            EXPECT_EQ(stream, want);
            ASSERT_GE(moves.size(), described ? 4u : 1u);
            if (described) {
                // +44 directly under the routine's guard, +48 and +52 through archive_serialize.
                EXPECT_EQ(moves[1].handler, c.handler);
                EXPECT_EQ(moves[1].try_level, 0u);
                EXPECT_GT(moves[1].return_address, c.entry);
                EXPECT_LT(moves[1].return_address, c.end);
                EXPECT_EQ(moves[2].return_address, 0x14a04u);
                EXPECT_EQ(moves[3].return_address, 0x14a04u);
                EXPECT_GT(moves[2].serialize_caller, moves[1].return_address);
                EXPECT_GT(moves[3].serialize_caller, moves[2].serialize_caller);
                EXPECT_LT(moves[3].serialize_caller, c.end);
            }

            const uint32_t into = Object72();
            WriteGuestU8(into + kByte56, static_cast<uint8_t>(ReadGuestU8(o + kByte56) ^ 0x5A));
            FillArray(into + kArray, c.size, 1, 1, 0x1D000000);
            const std::vector<uint32_t> into_fields = ReadWords(into + kWord40, 4);
            const uint32_t into_byte_word = ReadGuestU32(into + kByte56);
            const uint32_t load = NewArchive(true, version);
            CallThiscall(c.entry, into, {load});
            EXPECT_EQ(cursor, stream.size());
            const std::vector<uint32_t> kept{fields[0], into_fields[1], into_fields[2], into_fields[3]};
            EXPECT_EQ(ReadWords(into + kWord40, 4), described ? fields : kept);
            EXPECT_EQ(ReadGuestU32(into + kByte56), into_byte_word);
            EXPECT_NE(into_byte_word, byte_word);
            if (c.array_handler != 0) {
                EXPECT_EQ(ReadWords(into + kArray + 4, 2), (std::vector<uint32_t>{3, 3}));
                EXPECT_EQ(ReadWords(ReadGuestU32(into + kArray), words.size()), words);
            }
        }
    }
}

// object56_d: the object44 part, then the two-word array at +44.
TEST_F(TypedArrayTest, Object56DSerializesItsPartThenItsArray) {
    const uint32_t o = Object72(), archive = NewArchive(false, 75);
    CallThiscall(0xe71e0, o, {archive});
    EXPECT_EQ(ObjectOps(), (std::vector<ArchiveOp>{{kBaseOp, o, archive},
                                                   {1, o + kWord40, 4},
                                                   {kFakedArrayOp, kTwoWordArraySerialize, o + 44}}));
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].handler, 0x1a2b30u);
    EXPECT_EQ(moves[0].try_level, 0u);
    EXPECT_GT(moves[0].return_address, 0xe71e0u);
    EXPECT_LT(moves[0].return_address, 0xe7233u);
}

// ---- slot appends and byte sizes ----

// count + 1; past max (signed) the room grows to count + 3 * count / 8 + 32 and the storage
// follows with the routine's element size; the slot is data + old count × S, data read after
// the reallocation, and the first argument is not read.
TEST_F(TypedArrayTest, SlotAppendsGrowByTheRule) {
    struct Case {
        uint32_t count, max, grown;  // grown: the new max, or 0 when the room suffices
    };
    const Case cases[] = {{0, 0, 33}, {10, 10, 47}, {10, 11, 0}, {7, 8, 0}, {8, 8, 44}, {2, 0xFFFFFFF0, 36}};
    for (auto [entry, size] : {std::pair{0xe7e20u, 24u}, {0xe8cd0u, 40u}, {0xe8990u, 28u}}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << entry << std::dec << " " << k.count << " " << k.max);
            const uint32_t array = AllocData(12);
            const uint32_t room = k.grown != 0 ? k.count : k.max;
            const std::vector<uint32_t> words = FillArray(array, size, k.count, room, entry << 8);
            WriteWords(array + 8, {k.max});
            const uint32_t old_data = ReadGuestU32(array);
            const uint32_t slot = CallCdecl(entry, {0xDEAD0000 + size + 1, array});
            const uint32_t data = ReadGuestU32(array);
            EXPECT_EQ(ReadGuestU32(array + 4), k.count + 1);
            EXPECT_EQ(ReadGuestU32(array + 8), k.grown != 0 ? k.grown : k.max);
            EXPECT_EQ(slot, data + k.count * size);
            if (k.grown != 0) {
                ASSERT_EQ(allocator_calls.size(), 1u);
                EXPECT_EQ(allocator_calls[0].block, old_data);
                EXPECT_EQ(allocator_calls[0].size, k.grown * size);
                EXPECT_NE(data, old_data);
            } else {
                EXPECT_TRUE(allocator_calls.empty());
            }
            EXPECT_EQ(ReadWords(data, words.size()), words);
        }
    }
}

// count × S, 32-bit, from the count at +64 alone.
TEST_F(TypedArrayTest, ByteSizesAreCountTimesTheElementSize) {
    const std::pair<uint32_t, uint32_t> rows[] = {{0xe7430, 8},  {0xe72b0, 12}, {0xe8510, 24}, {0xe87e0, 28},
                                                  {0xe8220, 32}, {0xe7f20, 36}, {0xe8a90, 40}};
    for (auto [entry, size] : rows) {
        for (uint32_t count : {5u, 0x40000003u, 0xFFFFFFFFu}) {
            const uint32_t o = Object72();
            WriteWords(o + kArray, {0xDA7A0060, count, 0x0000FFFF});
            EXPECT_EQ(CallThiscall(entry, o), count * size) << std::hex << entry << " " << count;
        }
    }
    const uint32_t o = Object72();
    WriteWords(o + kArray + 4, {5});
    EXPECT_EQ(CallThiscall(0xe87e0, o), 140u);
}

// ---- destructors ----

struct DestructorRow {
    const char* name;
    uint32_t destroy, remove, handler, vtable, size;
    const char* release;  // the faked release of another file, or null: this file's own
};
constexpr DestructorRow kDestructors[] = {
    {"object72_e", 0xe7390, 0xe7370, 0x1a2b63, 0x250d18, 12, "release 12"},
    {"object72_g", 0xe7620, 0xe7600, 0x1a2ba3, 0x250db8, 8, nullptr},
    {"object72_h", 0xe7910, 0xe78f0, 0x1a2d63, 0x250e68, 40, nullptr},
    {"object72_k", 0xe7be0, 0xe7bc0, 0x1a2d23, 0x250f28, 28, nullptr},
    {"object72_l", 0xe7e80, 0xe7e60, 0x1a2c23, 0x250fe0, 24, "release 24"},
    {"object72_n", 0xe8180, 0xe8160, 0x1a2c63, 0x2510a0, 36, nullptr},
    {"object72_p", 0xe8470, 0xe8450, 0x1a2ca3, 0x251168, 32, nullptr},
    {"object72_q", 0xe8740, 0xe8720, 0x1a2ce3, 0x251228, 24, nullptr},
    {"object72_r", 0xe89f0, 0xe89d0, 0x1a2d23, 0x2512e8, 28, nullptr},
    {"object72_j", 0xe8d30, 0xe8d10, 0x1a2d63, 0x2513b0, 40, nullptr},
};

struct DestructorTest : TypedArrayTest {
    // This file's releases run for real: the removal's copy notes the guard frames around it
    // (the release's own, then the destructor's handler and try state).
    std::vector<std::vector<uint32_t>> copy_frames, copy_args;
    void SetUp() override {
        TypedArrayTest::SetUp();
        Fake(kMemCopy, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const uint32_t inner = ReadGuestU32(kpcr), outer = ReadGuestU32(inner);
                 copy_frames.push_back({ReadGuestU32(inner + 4), ReadGuestU32(outer + 4), ReadGuestU32(outer + 8)});
                 copy_args.push_back(a);
                 std::memmove(GuestPtr(a[0]), GuestPtr(a[1]), a[2]);
                 return a[0];
             }));
    }
    // An object of the row's class with two elements in room for four (`data` their storage),
    // nothing recorded yet.
    uint32_t FreshObject(const DestructorRow& d, uint32_t& data) {
        seen.clear();
        copy_frames.clear();
        const uint32_t o = Object72();
        FillArray(o + kArray, d.size, 2, 4, 0xDE000000);
        data = ReadGuestU32(o + kArray);
        allocator_calls.clear();
        return o;
    }
    // The destructor's steps after a call of `entry`: the vtable stored, the conditional
    // destroy under try state 1, the array's release on +60 under 0, object60's destructor
    // under -1, each from inside the destructor.
    void ExpectDestroyed(const DestructorRow& d, uint32_t o, uint32_t data, bool from_array_step) {
        EXPECT_EQ(ReadGuestU32(o), from_array_step ? 0x0BAD7200u : d.vtable);
        std::vector<std::string> want{"conditional destroy"};
        if (from_array_step) want.clear();
        if (d.release) want.push_back(d.release);
        want.push_back("object60 destroy");
        EXPECT_EQ(Names(), want);
        std::vector<uint32_t> levels;
        for (const Seen& s : seen) {
            EXPECT_EQ(s.self, s.what == std::string(d.release ? d.release : "") ? o + kArray : o) << s.what;
            EXPECT_EQ(s.handler, d.handler) << s.what;
            EXPECT_GT(s.return_address, from_array_step ? 0xe7c16u : d.destroy) << s.what;
            EXPECT_LT(s.return_address, d.destroy + 0x60) << s.what;
            levels.push_back(s.try_level);
        }
        std::vector<uint32_t> want_levels{1};
        if (from_array_step) want_levels.clear();
        if (d.release) want_levels.push_back(0);
        want_levels.push_back(0xFFFFFFFF);
        EXPECT_EQ(levels, want_levels);
        if (d.release) return;
        // This file's release: removed under the destructor's try state 0, freed, zeroed.
        EXPECT_EQ(copy_frames, (std::vector<std::vector<uint32_t>>{{0x1a2b18, d.handler, 0}}));
        EXPECT_EQ(ReadWords(o + kArray, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_TRUE(Released(data));
    }
};

TEST_F(DestructorTest, DestructorsReleaseTheArrayBetweenTheirSteps) {
    for (const DestructorRow& d : kDestructors) {
        SCOPED_TRACE(d.name);
        uint32_t data = 0;
        const uint32_t o = FreshObject(d, data);
        CallThiscall(d.destroy, o);
        ExpectDestroyed(d, o, data, false);
    }
}

// Flags with bit 0 set free the 72 bytes; without it (whatever the other bits) nothing is
// freed; eax = the object either way.
TEST_F(DestructorTest, DeletingDestructorsFreeOnlyWithBitZero) {
    // The allocator's free of the object notes where mem_free_guarded (its frame at ebp)
    // returns to; the array's storage is freed directly.
    std::vector<uint32_t> free_returns;
    uint32_t object = 0;
    const uint32_t allocator_vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    WriteWords(allocator_vtable + 8, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   if (a[0] && !heap_blocks.erase(a[0])) ADD_FAILURE() << "free of an unknown block";
                   allocator_calls.push_back({2, a[0], 0, 0, 0});
                   if (a[0] == object) free_returns.push_back(ReadGuestU32(c->ebp + 4));
                   return c->eax;
               }))});
    for (const DestructorRow& d : kDestructors) {
        for (uint32_t flags : {0u, 0xFFFFFFFEu, 1u, 0xABCD0001u}) {
            SCOPED_TRACE(testing::Message() << d.name << " flags " << std::hex << flags);
            uint32_t data = 0;
            const uint32_t o = FreshObject(d, data);
            object = o;
            free_returns.clear();
            EXPECT_EQ(CallThiscall(d.remove, o, {flags}), o);
            ExpectDestroyed(d, o, data, false);
            const bool freed = !allocator_calls.empty() && allocator_calls.back().slot == 2 &&
                               allocator_calls.back().block == o;
            EXPECT_EQ(freed, (flags & 1) != 0);
            EXPECT_EQ(heap_blocks.count(o), (flags & 1) != 0 ? 0u : 1u);
            // The object's free returns inside the deleting destructor, before its destructor.
            ASSERT_EQ(free_returns.size(), freed ? 1u : 0u);
            if (freed) {
                EXPECT_GT(free_returns[0], d.remove);
                EXPECT_LT(free_returns[0], d.destroy);
            }
        }
    }
}

// 0xe736c runs into object72_e's deleting destructor; 0xe7c16 is object72_k's destructor
// from its array's release on, the frame complete and esi = the object.
TEST_F(DestructorTest, SecondaryEntriesRunTheirRoutinesTail) {
    const uint32_t o = Object72();
    EXPECT_EQ(CallThiscall(0xe736c, o, {1}), o);
    ExpectDestroyed(kDestructors[0], o, 0, false);
    EXPECT_EQ(heap_blocks.count(o), 0u);

    seen.clear();
    const DestructorRow& k = kDestructors[3];
    const uint32_t p = Object72();
    FillArray(p + kArray, 28, 2, 4, 0xDF000000);
    const uint32_t data = ReadGuestU32(p + kArray);
    allocator_calls.clear();
    PrepareCall({});
    const uint32_t head = ReadGuestU32(kpcr);
    ctx.ecx = p;
    guest::GuardFrameEnterNoFp(&ctx, k.handler);
    ctx.esi = p;
    ctx.ecx = 0xECECECEC;
    ctx.eax = 0xEAEAEAEA;
    LookupGuestFunction(0xe7c16)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    ExpectDestroyed(k, p, data, true);
}

// ---- array releases ----

// Everything removed, the storage freed, the record zeroed; an empty array frees nothing; a
// negative count reports line 502 and the release goes on.
TEST_F(DestructorTest, ReleasesEmptyFreeAndZero) {
    const std::pair<uint32_t, uint32_t> rows[] = {{0xe5ee0, 8},  {0xe5f90, 36}, {0xe6040, 32},
                                                  {0xe60f0, 24}, {0xe61a0, 28}, {0xe6250, 40}};
    std::vector<uint32_t> assert_frames;
    Fake(kAssertFail, Cdecl(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             asserts.push_back({ReadGuestU32(c->esp), a});
             assert_frames.push_back(InnermostHandler());
             return 0u;
         }));
    for (auto [entry, size] : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        const uint32_t empty = MakeArray(0, 0, 0);
        allocator_calls.clear();
        CallThiscall(entry, empty);
        EXPECT_TRUE(allocator_calls.empty());
        EXPECT_EQ(Array(empty), (std::vector<uint32_t>{0, 0, 0}));

        const uint32_t full = AllocData(12);
        FillArray(full, size, 3, 5, 0xF0000000);
        const uint32_t data = ReadGuestU32(full);
        copy_frames.clear();
        copy_args.clear();
        CallThiscall(entry, full);
        // The removal of all three moves nothing from behind them: its source shows the
        // element size the release passes.
        EXPECT_EQ(copy_args, (std::vector<std::vector<uint32_t>>{{data, data + 3 * size, 0}}));
        EXPECT_EQ(Array(full), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_TRUE(Released(data));
        EXPECT_TRUE(asserts.empty());

        const uint32_t negative = AllocData(12);
        FillArray(negative, size, 0, 2, 0xF1000000);
        WriteWords(negative + 4, {0xFFFFFFFF});
        asserts.clear();
        assert_frames.clear();
        CallThiscall(entry, negative);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x2298c4, 0x2298e0, 502}));
        EXPECT_EQ(asserts[0].return_address, entry + 0x41);
        EXPECT_EQ(assert_frames, std::vector<uint32_t>{0x1a2b18});
        EXPECT_EQ(Array(negative), (std::vector<uint32_t>{0, 0, 0}));
        asserts.clear();
    }
}

// ---- construction ----

struct ConstructRow {
    const char* name;
    uint32_t entry, size, code, vtable;
};
constexpr ConstructRow kConstructors[] = {
    {"object72_i", 0xe8e50, 44, 4, 0x24e7d8},  {"object72_e", 0xe8e60, 12, 1, 0x250d18},
    {"object72_f", 0xe8e70, 4, 2, 0x249b40},   {"object72_g", 0xe8e80, 8, 3, 0x250db8},
    {"object72_h", 0xe8e90, 40, 5, 0x250e68},  {"object72_k", 0xe8ea0, 28, 7, 0x250f28},
    {"object72_l", 0xe8eb0, 24, 8, 0x250fe0},  {"object72_m", 0xe8ec0, 32, 14, 0x24e888},
    {"object72_n", 0xe8ed0, 36, 9, 0x2510a0},  {"object72_o", 0xe8ee0, 20, 10, 0x249bf0},
    {"object72_p", 0xe8ef0, 32, 11, 0x251168}, {"object72_q", 0xe8f00, 24, 13, 0x251228},
    {"object72_r", 0xe8f10, 28, 12, 0x2512e8}, {"object72_j", 0xe8f20, 40, 6, 0x2513b0},
};

// The object base, then +48 and the byte +56 zeroed (the bytes beside it kept), the element
// size, the type code and the vtable, and an empty array; +40 and what lies behind the 72
// bytes keep what they held. The type codes are 1 to 14, one a class.
TEST_F(TypedArrayTest, InternalConstructorsBuildTheirClassesObjects) {
    // ecx and edx are left scratch, as any callee may: the constructor keeps the block in esi.
    Fake(kObjectBaseConstruct, Recording("base", 0, [](GuestContext* c, const std::vector<uint32_t>&) {
             WriteGuestU32(c->ecx, 0x233088);
             c->ecx = 0xEC0BA5E0;
             c->edx = 0xED0BA5E0;
             return 0xBA5Eu;
         }));
    std::vector<uint32_t> codes;
    for (const ConstructRow& r : kConstructors) {
        SCOPED_TRACE(r.name);
        seen.clear();
        ctx.eax = 0xEA0000EA;
        CallCdecl(r.entry, {0});
        EXPECT_TRUE(seen.empty());
        EXPECT_EQ(ctx.eax, 0xEA0000EAu);

        const uint32_t block = Object72();
        std::vector<uint32_t> want = ReadWords(block, 20);
        want[0] = r.vtable;
        want[11] = r.size;
        want[12] = 0;
        want[13] = r.code;
        want[14] &= 0xFFFFFF00;
        want[15] = want[16] = want[17] = 0;
        EXPECT_EQ(CallCdecl(r.entry, {block}), block);
        EXPECT_EQ(ReadWords(block, 20), want);
        ASSERT_EQ(Names(), std::vector<std::string>{"base"});
        EXPECT_EQ(seen[0].self, block);
        if (r.entry != 0xe8e50 && r.entry != 0xe8eb0) {
            EXPECT_GT(seen[0].return_address, r.entry);
            EXPECT_LT(seen[0].return_address, r.entry + 0x10);
        }
        codes.push_back(r.code);
    }
    std::sort(codes.begin(), codes.end());
    for (uint32_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], i + 1);
}

// object56_d's and object72_l's internal constructors hand the block to their class's
// constructor; object72_l's (this file's) returns the object, +40 untouched.
TEST_F(TypedArrayTest, ConstructorsOfObject56DAndObject72L) {
    const uint32_t block = Object72();
    std::vector<uint32_t> want = ReadWords(block, 20);
    want[0] = 0x24e728;
    want[11] = want[12] = want[13] = 0;
    EXPECT_EQ(CallCdecl(0xe8d90, {block}), block);
    EXPECT_EQ(ReadWords(block, 20), want);
    ctx.eax = 0xEA5600EA;
    CallCdecl(0xe8d90, {0});
    EXPECT_EQ(ctx.eax, 0xEA5600EAu);

    const uint32_t l = Object72();
    std::vector<uint32_t> want_l = ReadWords(l, 20);
    want_l[0] = 0x250fe0;
    want_l[11] = 24;
    want_l[12] = 0;
    want_l[13] = 8;
    want_l[14] &= 0xFFFFFF00;
    want_l[15] = want_l[16] = want_l[17] = 0;
    EXPECT_EQ(CallThiscall(0xe7c40, l), l);
    EXPECT_EQ(ReadWords(l, 20), want_l);
}

// ---- class boilerplate ----

struct ClassTableRow {
    const char* name;
    uint32_t global, registration, link, name_text, internal_constructor, line, size, parent_global,
        parent_registration, parent_link;
};
constexpr uint32_t k60 = 0x448c34, k60Reg = 0xe5c00, k60Link = 0xe5cc0;
constexpr ClassTableRow kClassTable[] = {
    {"object56_d", 0x448c4c, 0xe8da0, 0xe5dd0, 0x25145e, 0xe8d90, 18, 56, 0x448c30, 0xe5a30, 0xe5af0},
    {"object72_e", 0x448c38, 0xe8f30, 0xe6300, 0x25147a, 0xe8e60, 13, 72, k60, k60Reg, k60Link},
    {"object72_f", 0x448c3c, 0xe8fe0, 0xe6410, 0x2514a2, 0xe8e70, 14, 72, k60, k60Reg, k60Link},
    {"object72_g", 0x448c40, 0xe9090, 0xe6520, 0x2514ca, 0xe8e80, 15, 72, k60, k60Reg, k60Link},
    {"object72_h", 0x448c44, 0xe9140, 0xe6630, 0x2514ea, 0xe8e90, 16, 72, k60, k60Reg, k60Link},
    {"object72_i", 0x448c48, 0xe91f0, 0xe6740, 0x25151a, 0xe8e50, 17, 72, k60, k60Reg, k60Link},
    {"object72_j", 0x448c50, 0xe92a0, 0xe6850, 0x251536, 0xe8f20, 19, 72, k60, k60Reg, k60Link},
    {"object72_k", 0x448c54, 0xe9350, 0xe6960, 0x251556, 0xe8ea0, 20, 72, k60, k60Reg, k60Link},
    {"object72_l", 0x448c58, 0xe9400, 0xe6a70, 0x25157e, 0xe8eb0, 21, 72, k60, k60Reg, k60Link},
    {"object72_m", 0x448c5c, 0xe94b0, 0xe6b80, 0x2515b2, 0xe8ec0, 22, 72, k60, k60Reg, k60Link},
    {"object72_n", 0x448c60, 0xe9560, 0xe6c90, 0x2515e6, 0xe8ed0, 23, 72, k60, k60Reg, k60Link},
    {"object72_o", 0x448c64, 0xe9610, 0xe6da0, 0x251622, 0xe8ee0, 24, 72, k60, k60Reg, k60Link},
    {"object72_p", 0x448c68, 0xe96c0, 0xe6eb0, 0x25164e, 0xe8ef0, 25, 72, k60, k60Reg, k60Link},
    {"object72_q", 0x448c6c, 0xe9770, 0xe6fc0, 0x251682, 0xe8f00, 26, 72, k60, k60Reg, k60Link},
    {"object72_r", 0x448c70, 0xe9820, 0xe70d0, 0x2516b6, 0xe8f10, 27, 72, k60, k60Reg, k60Link},
};

// The thirteen record arguments under the file's frame handler; no record: the class's
// assertion line of the file, and 0 when the assertion returns.
TEST_F(TypedArrayTest, RegistrationsBuildTheRecordOrAssert) {
    std::vector<Registration> rows;
    for (const ClassTableRow& r : kClassTable)
        rows.push_back({r.registration, r.size, 0, r.name_text, r.internal_constructor, 0x1a2afb, 0x250c70, r.line});
    ExpectRegistrations(rows, 0x0230A4C9);
}

// With the parent, the root class and the metaclass unregistered, the link registers (with
// the game's package text) and links the parent first, then the root and the metaclass; the
// record's super class is the parent's record.
TEST_F(TypedArrayTest, LinksRegisterTheParentFirst) {
    initialised = 1;
    for (const ClassTableRow& r : kClassTable) {
        SCOPED_TRACE(r.name);
        for (uint32_t g : {kRootGlobal, kMetaclassGlobal, r.parent_global}) WriteWords(g, {0});
        FakeClass(kRootGlobal, 0x39c20, 0x37340);
        FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
        FakeClass(r.parent_global, r.parent_registration, r.parent_link);
        const uint32_t record = Record(0xDEAD0036, 0xDEAD0040);
        WriteWords(record + 1184, {0xDEAD1184});
        WriteWords(r.global, {record});
        calls.clear();
        registered.clear();
        CallCdecl(r.link);
        const uint32_t parent = ReadGuestU32(r.parent_global), root = ReadGuestU32(kRootGlobal),
                       meta = ReadGuestU32(kMetaclassGlobal);
        EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{r.parent_registration, 0x230498},
                                                                     {r.parent_link, parent},
                                                                     {0x39c20, 0x229908},
                                                                     {0x37340, root},
                                                                     {0x18ee0, 0x229908},
                                                                     {0x194a0, meta}}));
        EXPECT_EQ(ReadWords(record + 36, 2), (std::vector<uint32_t>{meta, parent}));
        EXPECT_EQ(ReadGuestU32(record + 1184), root);
        EXPECT_EQ(registered, std::vector<uint32_t>{record});
    }
}

// The entries known only by their place (the jump in front of object72_l's link lands
// somewhere inside it) stop naming their address rather than run a guessed stretch.
TEST_F(TypedArrayTest, EntriesKnownOnlyByTheirPlaceStop) {
    for (uint32_t entry : {0xe5fc7u, 0xe6022u, 0xe6a6eu, 0xe7365u, 0xe8000u, 0xe8f47u}) {
        char want[80];
        std::snprintf(want, sizeof want, "entry %08X begins inside an instruction and has no translation", entry);
        PrepareCall({});
        EXPECT_DEATH(LookupGuestFunction(entry)(&ctx), want);
    }
}

// ---- guard funclets ----

TEST_F(TypedArrayTest, FuncletsRethrowTheTextOrAddTheName) {
    const uint32_t pairs[][3] = {
        {0xe7233, 0xe7247, 0x250ce8}, {0xe7340, 0xe7354, 0x250d78}, {0xe74c0, 0xe74d4, 0x250e18},
        {0xe75cd, 0xe75e1, 0x250e50}, {0xe7740, 0xe7754, 0x250ec8}, {0xe782e, 0xe7842, 0x250f10},
        {0xe7a30, 0xe7a44, 0x250f88}, {0xe7b1f, 0xe7b33, 0x250fc8}, {0xe7d00, 0xe7d14, 0x251040},
        {0xe7dee, 0xe7e02, 0x25108c}, {0xe7fb0, 0xe7fc4, 0x251100}, {0xe809e, 0xe80b2, 0x251154},
        {0xe82b0, 0xe82c4, 0x2511c8}, {0xe839f, 0xe83b3, 0x251210}, {0xe85a0, 0xe85b4, 0x251288},
        {0xe868e, 0xe86a2, 0x2512d4}, {0xe8870, 0xe8884, 0x251348}, {0xe895f, 0xe8973, 0x25139c},
        {0xe8b20, 0xe8b34, 0x251410}, {0xe8c0e, 0xe8c22, 0x251448},
    };
    for (const auto& p : pairs) ExpectPlainFunclets(p[0], p[1], p[2]);
}

}  // namespace TW_TEST_FILE_ID
