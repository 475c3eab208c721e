// Buffer and stream methods: locking with wrap, replacing sample memory, stream
// information, status and packet submission over fakes of the internal objects.
#include <algorithm>
#include <random>

#include "objects_fixture.h"
#include "runtime/kit/kit.h"

// Runs the buffer and stream methods on hand-built guest objects whose inner routines are replaced
// by fakes. Each fake notes its name, object and arguments in a shared list and returns a result
// the test can set beforehand. Tests therefore check which inner calls happen, in what order and
// on which object, and how a failure code travels back to the caller. Many also end by checking
// that the library lock is balanced, on failing paths as well.
GUEST_REPLACED_EXTERN(0x1e3422, DSoundStreamGetInfo);
GUEST_REPLACED_EXTERN(0x1e3520, DSoundStreamGetStatus);
GUEST_REPLACED_EXTERN(0x1e3574, DSoundStreamProcess);
GUEST_REPLACED_EXTERN(0x1e3488, DSoundStreamDiscontinuity);
GUEST_REPLACED_EXTERN(0x1e34d4, DSoundStreamFlush);

namespace TW_TEST_FILE_ID {

// The voice points to its settings at 28 and to the internal buffer at 32. The settings hold the
// sample memory's address at 316 and its size, 4096, at 320. Nothing is allocated at the base
// address; the tests only calculate with it and compare it.
class BufferMethodsTest : public DsoundObjectsFixture {
protected:
    uint32_t voice = 0, settings = 0, ibuffer = 0, base = 0;
    void SetUp() override {
        DsoundObjectsFixture::SetUp();
        voice = AllocData(36), settings = AllocData(352), ibuffer = AllocData(480), base = 0x5A0000;
        WriteGuestU32(voice + 28, settings);
        WriteGuestU32(voice + 32, ibuffer);
        WriteGuestU32(settings + 316, base);
        WriteGuestU32(settings + 320, 4096);
        Record(0x1e90af, "play", 1);
        Record(0x1e8ea1, "release_data", 1);
        Record(0x1e909b, "map_now", 0);
        Record(0x1e4b1b, "settings_set_data", 2);
        // This routine needs its own fake because the lock method uses the cursor it writes
        // through the second pointer. That pointer may be null.
        Fake(0x1e8a9c, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 seen.push_back({"get_position", c->ecx, a});
                 if (a[1] != 0) WriteGuestU32(a[1], 1000);  // the write cursor
                 return results["get_position"];
             }));
    }
    struct Lock {
        uint32_t p1, s1, p2, s2;
    };
    uint32_t result = 0;
    // Presets the four output words with markers, so a word the method leaves alone can be told
    // from one set to zero. With second false only the address for the second pointer is null; the
    // one for the second size is still passed.
    Lock DoLock(uint32_t offset, uint32_t bytes, uint32_t flags, bool second = true) {
        const uint32_t out = AllocData(16);
        WriteWords(out, {0xEEEE0001, 0xEEEE0002, 0xEEEE0003, 0xEEEE0004});
        result = CallStdcall(0x1e32ff, {voice, offset, bytes, out, out + 4, second ? out + 8 : 0, out + 12, flags});
        const auto w = ReadWords(out, 4);
        return {w[0], w[1], w[2], w[3]};
    }
};

TEST_F(BufferMethodsTest, LockSplitsARegionThatWrapsPastTheEnd) {
    // 3500 + 1000 runs 404 bytes past 4096, so the region splits into 596 bytes at the offset and
    // 404 at the base. Flag 2 ignores the 77 and covers all 4096 bytes, and flag 1 replaces the
    // offset by the faked cursor, 1000.
    struct Case {
        uint32_t offset, bytes, flags;
        Lock expect;
    } cases[] = {
        {3500, 1000, 0, {base + 3500, 596, base, 404}},
        {0, 100, 0, {base, 100, 0, 0}},
        {3000, 1096, 0, {base + 3000, 1096, 0, 0}},     // ends exactly at the end
        {1024, 77, 2, {base + 1024, 3072, base, 1024}},  // the whole buffer from the offset
        {0, 1, 1, {base + 1000, 1, 0, 0}},               // from the write cursor
    };
    for (const Case& c : cases) {
        const Lock l = DoLock(c.offset, c.bytes, c.flags);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(std::vector<uint32_t>({l.p1, l.s1, l.p2, l.s2}),
                  std::vector<uint32_t>({c.expect.p1, c.expect.s1, c.expect.p2, c.expect.s2}))
            << c.offset << " " << c.bytes << " " << c.flags;
    }
    // Without a second pointer's address neither second word is written.
    const Lock l = DoLock(3500, 1000, 0, false);
    EXPECT_EQ(std::vector<uint32_t>({l.p1, l.s1, l.p2, l.s2}),
              std::vector<uint32_t>({base + 3500, 596, 0xEEEE0003, 0xEEEE0004}));
    // A failed write-cursor read is the result and nothing is written.
    results["get_position"] = 0x80004321;
    // Flag 1 is needed here, since it makes the lock read the cursor.
    const Lock f = DoLock(0, 1, 1);
    EXPECT_EQ(result, 0x80004321u);
    EXPECT_EQ(f.p1, 0xEEEE0001u);
    ExpectLockBalanced();
}

TEST_F(BufferMethodsTest, SetDataReplacesOnlyChangedMemory) {
    // Same address and same size: the method succeeds without touching the buffer.
    EXPECT_EQ(CallStdcall(0x1e4bba, {voice, base, 4096}), 0u);
    EXPECT_TRUE(seen.empty());
    // The old memory is released before the new is stored, and mapping comes last. The store is a
    // fake that leaves the settings as they are, so later calls are still compared with base and
    // 4096.
    EXPECT_EQ(CallStdcall(0x1e4bba, {voice, 0x600000, 64}), 0u);
    EXPECT_EQ(seen, (std::vector<Seen>{{"release_data", ibuffer, {1}},
                                       {"settings_set_data", settings, {0x600000, 64}},
                                       {"map_now", ibuffer, {}}}));
    seen.clear();
    EXPECT_EQ(CallStdcall(0x1e4bba, {voice, 0, 0}), 0u);  // no memory: nothing to map
    EXPECT_EQ(Names(), (std::vector<std::string>{"release_data", "settings_set_data"}));
    // The release argument is 1 when new memory follows and 0 when there is none.
    EXPECT_EQ(seen[0].args, std::vector<uint32_t>{0});
    seen.clear();
    results["release_data"] = 0x80000009;
    // A failed release ends the method with that code, before the settings change.
    EXPECT_EQ(CallStdcall(0x1e4bba, {voice, 0x600000, 64}), 0x80000009u);
    EXPECT_EQ(Names(), std::vector<std::string>{"release_data"});
}

TEST_F(BufferMethodsTest, SetDataRemapsWhenOnlyOneOfMemoryAndSizeChangesAndStopsOnAFailedStore) {
    // Address and size are compared separately, and a difference in either one is enough for the
    // full sequence.
    EXPECT_EQ(CallStdcall(0x1e4bba, {voice, base, 2048}), 0u);  // same memory, new size
    EXPECT_EQ(Names(), (std::vector<std::string>{"release_data", "settings_set_data", "map_now"}));
    seen.clear();
    EXPECT_EQ(CallStdcall(0x1e4bba, {voice, 0x610000, 4096}), 0u);  // new memory, same size
    EXPECT_EQ(Names(), (std::vector<std::string>{"release_data", "settings_set_data", "map_now"}));
    seen.clear();
    results["settings_set_data"] = 0x8007000E;
    // Once storing fails, nothing may be mapped, and the caller gets the code from the store.
    EXPECT_EQ(CallStdcall(0x1e4bba, {voice, 0x620000, 96}), 0x8007000Eu);
    EXPECT_EQ(Names(), (std::vector<std::string>{"release_data", "settings_set_data"}));
    ExpectLockBalanced();
}

TEST_F(BufferMethodsTest, ForwardingMethodsPassTheirOwnArgumentsToTheInternalBuffer) {
    Record(0x1e8f20, "stop", 0);
    Record(0x1e8a51, "get_status", 1);
    Record(0x1e8f76, "set_position", 1);
    // Different results and arguments for each method reveal one wired to the wrong inner routine.
    results["stop"] = 0x11, results["get_status"] = 0x22, results["set_position"] = 0x33;
    EXPECT_EQ(CallStdcall(0x1e320f, {voice}), 0x11u);
    EXPECT_EQ(CallStdcall(0x1e325b, {voice, 0x5B0004}), 0x22u);
    EXPECT_EQ(CallStdcall(0x1e33d2, {voice, 0x5C0008}), 0x33u);
    EXPECT_EQ(seen, (std::vector<Seen>{{"stop", ibuffer, {}},
                                       {"get_status", ibuffer, {0x5B0004}},
                                       {"set_position", ibuffer, {0x5C0008}}}));
    seen.clear();
    results["get_position"] = 0x44;
    const uint32_t cursor = AllocData(4);
    // A null first pointer is forwarded as it is, not replaced or rejected.
    EXPECT_EQ(CallStdcall(0x1e32ab, {voice, 0, cursor}), 0x44u);
    EXPECT_EQ(seen, (std::vector<Seen>{{"get_position", ibuffer, {0, cursor}}}));
    ExpectLockBalanced();
}

TEST_F(BufferMethodsTest, LockedMethodsFailWhileTheLibraryHasFailed) {
    WriteGuestU32(kFailedFlag, 1);
    EXPECT_EQ(CallStdcall(0x1e31bf, {voice, 0, 0, 1}), 0x80004005u);
    EXPECT_EQ(CallStdcall(0x1e4bba, {voice, 0x600000, 64}), 0x80004005u);
    EXPECT_TRUE(seen.empty());
    // The lock is taken even when the library has failed, once for each of the two refused calls.
    EXPECT_EQ(CallsTo(kLockSlot).size(), 2u);
    ExpectLockBalanced();
    WriteGuestU32(kFailedFlag, 0);
    results["play"] = 0x1234;
    // Of the three values after the voice only the last reaches the inner routine; 7 and 8 are
    // dropped.
    EXPECT_EQ(CallStdcall(0x1e31bf, {voice, 7, 8, 1}), 0x1234u);
    EXPECT_EQ(seen, (std::vector<Seen>{{"play", ibuffer, {1}}}));
}

// The stream points to its own settings at 32 and to the internal stream at 36, which in turn
// points to its settings at 256.
class StreamMethodsTest : public DsoundObjectsFixture {
protected:
    // The stream's own settings and the record its internal stream holds are kept apart, so
    // that a field read from the wrong one shows.
    uint32_t stream = 0, settings = 0, istream = 0, isettings = 0;
    void SetUp() override {
        DsoundObjectsFixture::SetUp();
        stream = AllocData(40), settings = AllocData(328), istream = AllocData(464), isettings = AllocData(328);
        WriteGuestU32(stream + 32, settings);
        WriteGuestU32(stream + 36, istream);
        WriteGuestU32(istream + 256, isettings);
        Record(0x1e9e52, "process", 1);
        Record(0x1e960a, "has_free_packet", 0);
    }
    // The internal stream's format; the stream's own block alignment is `stream_align`.
    void Format(uint32_t channels, uint32_t bits, uint32_t align, uint32_t stream_align) {
        // Channels, bits and alignment sit at 16, 20 and 28 of the internal settings; the stream's
        // own settings get only an alignment.
        WriteGuestU32(isettings + 16, channels);
        WriteGuestU32(isettings + 20, bits);
        WriteGuestU32(isettings + 28, align);
        WriteGuestU32(settings + 28, stream_align);
    }
};

TEST_F(StreamMethodsTest, InformationReportsBlockAlignmentAndLookahead) {
    // Starting 8 bytes into the block leaves two marker words before the 16-byte record, which
    // then ends exactly where the block does.
    const uint32_t info = AllocData(24) + 8;
    WriteWords(info - 8, {0x1F1F1F1F, 0x2F2F2F2F, 0x3F3F3F3F, 0x4F4F4F4F, 0x5F5F5F5F, 0x6F6F6F6F});
    Format(2, 16, 4, 4);
    EXPECT_EQ(CallStdcall(guest::replaced::DSoundStreamGetInfo, {stream, info}), 0u);
    EXPECT_EQ(ReadWords(info - 8, 6),
              (std::vector<uint32_t>{0x1F1F1F1F, 0x2F2F2F2F, 21, 4, 0, 256}));  // nothing beside the record
    // Alignment 300 exceeds the 128 that 16 bits * 2 channels * 4 gives, so the lookahead is 2 *
    // 300.
    Format(2, 16, 300, 12);  // the input size is the stream's, the lookahead the internal record's
    CallStdcall(guest::replaced::DSoundStreamGetInfo, {stream, info});
    EXPECT_EQ(ReadWords(info, 4), (std::vector<uint32_t>{21, 12, 0, 600}));
    // The lookahead formula on random formats, unsigned throughout.
    std::mt19937 rng(93);
    for (int i = 0; i < 200; ++i) {
        // Odd rounds use a full 32-bit alignment, so the doubling can wrap and a signed comparison
        // would choose wrongly.
        const uint32_t channels = rng() % 9, bits = rng() % 33, align = i % 2 ? rng() : rng() % 300;
        Format(channels, bits, align, align ^ 0x5A5);
        CallStdcall(guest::replaced::DSoundStreamGetInfo, {stream, info});
        // The product is rounded down to a multiple of 32 before the comparison: 3 channels of 20
        // bits give 240, then 224, and a lookahead of 448 if the alignment is smaller.
        EXPECT_EQ(ReadGuestU32(info + 12), 2 * std::max(align, (bits * channels * 4) & ~31u));
        EXPECT_EQ(ReadGuestU32(info + 4), align ^ 0x5A5);
    }
}

TEST_F(StreamMethodsTest, StatusAndProcessFollowTheFreePacket) {
    const uint32_t status = AllocData(4);
    // 0x80000000 checks that the answer is tested for nonzero, not for its sign, and that the
    // status is stored as exactly 1.
    for (uint32_t free : {0u, 1u, 0x80000000u}) {
        results["has_free_packet"] = free;
        WriteGuestU32(status, 0x77);
        EXPECT_EQ(CallStdcall(guest::replaced::DSoundStreamGetStatus, {stream, status}), 0u);
        EXPECT_EQ(ReadGuestU32(status), free != 0 ? 1u : 0u);
    }
    seen.clear();
    results["has_free_packet"] = 0;
    // Without a free packet the method returns its own error and the inner process routine is not
    // called.
    EXPECT_EQ(CallStdcall(guest::replaced::DSoundStreamProcess, {stream, 0x4400, 0x5500}), 0x88780032u);
    EXPECT_EQ(Names(), std::vector<std::string>{"has_free_packet"});
    seen.clear();
    results["has_free_packet"] = 1, results["process"] = 0x8000000A;
    EXPECT_EQ(CallStdcall(guest::replaced::DSoundStreamProcess, {stream, 0x4400, 0x5500}), 0x8000000Au);
    // Only the first of the two packet addresses is passed on; 0x5500 does not reach the internal
    // stream.
    EXPECT_EQ(seen.back(), (Seen{"process", istream, {0x4400}}));
    ExpectLockBalanced();
}

TEST_F(StreamMethodsTest, DiscontinuityAndFlushForwardToTheInternalStream) {
    Record(0x1e9f6f, "discontinuity", 0);
    Record(0x1e9c04, "flush", 0);
    results["discontinuity"] = 0x80000D01, results["flush"] = 0x80000F02;
    EXPECT_EQ(CallStdcall(guest::replaced::DSoundStreamDiscontinuity, {stream}), 0x80000D01u);
    EXPECT_EQ(CallStdcall(guest::replaced::DSoundStreamFlush, {stream}), 0x80000F02u);
    EXPECT_EQ(seen, (std::vector<Seen>{{"discontinuity", istream, {}}, {"flush", istream, {}}}));
    // With the failure flag set, flush returns the general failure code and does not reach the
    // internal stream.
    WriteGuestU32(kFailedFlag, 1);
    seen.clear();
    EXPECT_EQ(CallStdcall(guest::replaced::DSoundStreamFlush, {stream}), 0x80004005u);
    EXPECT_TRUE(seen.empty());
    ExpectLockBalanced();
}

}  // namespace TW_TEST_FILE_ID
