// The hash statistics line over a table built through find or add.
#include "name_fixture.h"

namespace TW_TEST_FILE_ID {

using NameHashStatsTest = NameFixture;

TEST_F(NameHashStatsTest, CountsNamesAndUsedBuckets) {
    constexpr uint32_t kStats = 0x32f50, kDevice = 0x01F0B000;
    WriteGuestU32(kInitialised, 1);
    CallCdecl(kStats, {kDevice});
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0], (std::vector<uint32_t>{kDevice, 0x2319f0, 0, 0, 4096}));
    // Names until two share a bucket: that bucket counts once, its names twice.
    std::set<uint32_t> buckets;
    uint32_t names = 0;
    for (int i = 0; buckets.size() == names; ++i) {
        std::u16string text = {u's', static_cast<char16_t>(u'a' + i % 26), static_cast<char16_t>(u'a' + i / 26 % 26),
                               static_cast<char16_t>(u'a' + i / 676 % 26)};
        FindOrAdd(text, 1);
        buckets.insert(ModelHash(text) & 0xFFF);
        ++names;
    }
    CallCdecl(kStats, {kDevice});
    EXPECT_EQ(stats[1], (std::vector<uint32_t>{kDevice, 0x2319f0, names, names - 1, 4096}));
}

// Chains preset in the first and the last bucket: both buckets are walked to their ends.
TEST_F(NameHashStatsTest, WalksTheFirstAndTheLastBucket) {
    constexpr uint32_t kStats = 0x32f50, kDevice = 0x01F0B000;
    uint32_t e[5];
    for (uint32_t& x : e) x = AllocData(16);
    WriteGuestU32(e[0] + 8, e[1]);
    WriteGuestU32(e[1] + 8, e[2]);
    WriteGuestU32(e[2] + 8, 0);
    WriteGuestU32(e[3] + 8, e[4]);
    WriteGuestU32(e[4] + 8, 0);
    WriteGuestU32(kBuckets, e[0]);
    WriteGuestU32(kBuckets + 4 * 4095, e[3]);
    CallCdecl(kStats, {kDevice});
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0], (std::vector<uint32_t>{kDevice, 0x2319f0, 5, 2, 4096}));
}

}  // namespace TW_TEST_FILE_ID
