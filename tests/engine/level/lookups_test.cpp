// The string map's case-insensitive find, an actor's slot in the level with its guard
// pair, and the zone-record reset.
#include <cwctype>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kHash = 0x2f6a0, kCompare = 0x13660, kLogf = 0x2f910, kFullName = 0x36be0;
constexpr uint32_t kEmptyText = 0x2298a8;

class LevelLookupsTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWideText(kEmptyText, u"");
        WriteWideText(kEmptyText + 2, u"Not empty");  // the words after the empty text are not it
        // A hash of our own: the sum of the upper-cased units, so case-only differences
        // share a bucket.
        Fake(kHash, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 ++hashes;
                 hashed.push_back(a[0]);
                 uint32_t h = 0;
                 for (char16_t ch : ReadWideText(a[0])) h += std::towupper(ch);
                 return h;
             }));
        Fake(kCompare, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 ++compares;
                 compared.push_back({a[0], a[1]});
                 std::u16string x = ReadWideText(a[0]), y = ReadWideText(a[1]);
                 if (x.size() != y.size()) return 1u;
                 for (size_t i = 0; i < x.size(); ++i)
                     if (std::towupper(x[i]) != std::towupper(y[i])) return 1u;
                 return 0u;
             }));
    }
    // A counted wide string; count 0 with a text address that must not be read.
    uint32_t Counted(std::u16string_view text, bool empty_junk = false) {
        uint32_t s = AllocData(12);
        if (empty_junk) {
            WriteWords(s, {0xFFFFFF00, 0, 0});
            return s;
        }
        uint32_t t = AllocData(2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(t, text);
        WriteWords(s, {t, static_cast<uint32_t>(text.size()), static_cast<uint32_t>(text.size())});
        return s;
    }
    // A map of `keys` over `buckets` buckets, chained in insertion order.
    uint32_t MakeMap(const std::vector<std::u16string>& keys, uint32_t buckets) {
        uint32_t map = AllocData(20), pairs = AllocData(28 * static_cast<uint32_t>(keys.size()) + 4),
                 heads = AllocData(4 * buckets);
        for (uint32_t b = 0; b < buckets; ++b) WriteWords(heads + 4 * b, {0xFFFFFFFF});
        for (uint32_t i = 0; i < keys.size(); ++i) {
            uint32_t h = 0;
            for (char16_t ch : keys[i]) h += std::towupper(ch);
            uint32_t bucket = h & (buckets - 1);
            uint32_t key = Counted(keys[i], keys[i].empty());
            WriteWords(pairs + 28 * i, {ReadGuestU32(heads + 4 * bucket), ReadGuestU32(key), ReadGuestU32(key + 4), 0,
                                        0xAA000000 + i, 0, 0});
            WriteWords(heads + 4 * bucket, {i});
        }
        WriteWords(map, {pairs, static_cast<uint32_t>(keys.size()), static_cast<uint32_t>(keys.size()), heads, buckets});
        return map;
    }
    int hashes = 0, compares = 0;
    std::vector<uint32_t> hashed;
    std::vector<std::pair<uint32_t, uint32_t>> compared;
};

TEST_F(LevelLookupsTest, MapFindIgnoresCaseAndTakesCountZeroAsEmpty) {
    uint32_t map = MakeMap({u"Alpha", u"beta", u"", u"GAMMA", u"ahpla"}, 4);
    uint32_t pairs = ReadGuestU32(map);
    EXPECT_EQ(CallThiscall(0xa3e00, map, {Counted(u"ALPHA")}), pairs + 16);
    EXPECT_EQ(CallThiscall(0xa3e00, map, {Counted(u"ahPLA")}), pairs + 28 * 4 + 16);  // same bucket, chained
    EXPECT_EQ(CallThiscall(0xa3e00, map, {Counted(u"gamma")}), pairs + 28 * 3 + 16);
    compared.clear();
    EXPECT_EQ(CallThiscall(0xa3e00, map, {Counted(u"", true)}), pairs + 28 * 2 + 16);
    // Both sides of a count of 0 are the image's empty text, whatever their text words hold.
    EXPECT_EQ(hashed.back(), kEmptyText);
    ASSERT_FALSE(compared.empty());
    EXPECT_EQ(compared.back(), std::make_pair(kEmptyText, kEmptyText));
    EXPECT_EQ(CallThiscall(0xa3e00, map, {Counted(u"delta")}), 0u);
}

TEST_F(LevelLookupsTest, EmptyBucketMakesNoComparison) {
    uint32_t map = MakeMap({u"a"}, 8);  // 'A' = 65 -> bucket 1
    compares = 0;
    EXPECT_EQ(CallThiscall(0xa3e00, map, {Counted(u"b")}), 0u);  // bucket 2
    EXPECT_EQ(compares, 0);
    EXPECT_EQ(hashes, 1);
}

TEST_F(LevelLookupsTest, FindActorIndexTakesTheLowerSlotOrLogsOnce) {
    uint32_t device = InstallOutputDevice(0x296194);
    (void)device;
    std::vector<RecordedCall> logs;
    Fake(kLogf, Recorder(3, &logs));
    // The missing actor's name, in the rotating static buffer (buffer argument 0).
    Fake(kFullName, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
             return a[0] == 0 && c->ecx == 0x555 ? 0x01E0F00Du : 0xBADu;
         }));
    uint32_t level = AllocData(64), actors = AllocData(32);
    WriteWords(actors, {0x111, 0, 0x333, 0x444, 0x333});
    WriteWords(level + 40, {actors, 5});
    WriteText(0x24bfbc, "missing %s");
    EXPECT_EQ(CallThiscall(0xa3ea0, level, {0x333}), 2u);
    EXPECT_EQ(CallThiscall(0xa3ea0, level, {0x111}), 0u);
    EXPECT_TRUE(logs.empty());
    WriteWords(level + 44, {4});
    EXPECT_EQ(CallThiscall(0xa3ea0, level, {0x444}), 3u);
    EXPECT_EQ(CallThiscall(0xa3ea0, level, {0x555}), 0xFFFFFFFFu);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].args[0], ReadGuestU32(0x296194));
    EXPECT_EQ(logs[0].args[1], 0x24bfbcu);
    EXPECT_EQ(logs[0].args[2], 0x01E0F00Du);
    WriteWords(actors + 16, {0x666});  // slot 4, just past the count of 4: not searched
    EXPECT_EQ(CallThiscall(0xa3ea0, level, {0x666}), 0xFFFFFFFFu);
    EXPECT_EQ(logs.size(), 2u);
    WriteWords(level + 44, {0xFFFFFFFF});  // a negative count: nothing is searched
    EXPECT_EQ(CallThiscall(0xa3ea0, level, {0x111}), 0xFFFFFFFFu);
}

TEST_F(LevelLookupsTest, FindActorIndexGuardPair) {
    // The unwind member appends the name text and rethrows.
    uint32_t frame = kStackTop - 0x100;
    GuestThrowReachedHost t = EnterUntilThrow(0xa3f27, frame, frame - 0x40);
    EXPECT_EQ(t.object, 0u);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x24bf90u);
    // The rethrow member throws the caught text again.
    WriteGuestU32(frame - 24, 0x01E0C0DE);
    t = EnterUntilThrow(0xa3f13, frame, frame - 0x40);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(t.object, frame - 20);  // thrown from its throw slot, holding the caught text
    EXPECT_EQ(ReadGuestU32(frame - 20), 0x01E0C0DEu);
}

TEST_F(LevelLookupsTest, ZoneRecordResetUnlessDestroyed) {
    uint32_t actor = AllocData(560);
    WriteWords(actor + 504, {0x01E0A0A0});
    WriteWords(actor + 540, {0x11, 0x22, 0x55667788});
    WriteWords(actor + 392, {0x5A5A5A5A});  // bit 0 clear: not destroyed
    CallThiscall(0xa3dc0, actor, {0xAAAA, 0xBBBB});
    EXPECT_EQ(ReadWords(actor + 540, 2), (std::vector<uint32_t>{0x01E0A0A0, 0xFFFFFFFF}));
    EXPECT_EQ(ReadGuestU32(actor + 548) & 0xFF, 0u);
    WriteWords(actor + 540, {0x11, 0x22, 0x55667788});
    WriteWords(actor + 392, {0x01});
    CallThiscall(0xa3dc0, actor, {0xAAAA, 0xBBBB});
    EXPECT_EQ(ReadWords(actor + 540, 3), (std::vector<uint32_t>{0x11, 0x22, 0x55667788}));
}

}  // namespace TW_TEST_FILE_ID
