// The map load run whole: the zone distance table, the three stages' branches and the
// play order, over the fixture's fakes.
#include <random>

#include "map_load_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace map_load;

struct MapLoadTest : MapLoadFixture {};

// The zone table's rule, evaluated here: the first pass d whose reach (masks unioned d - 1
// times over the zones they hold) holds the target; 0 on the diagonal, 255 never reached.
std::vector<uint8_t> ZoneTable(const std::vector<uint64_t>& masks) {
    std::vector<uint8_t> table(64 * 64);
    std::vector<uint64_t> m = masks;
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j) table[64 * i + j] = i == j ? 0 : 255;
    for (int d = 1; d < 64; ++d) {
        for (int i = 0; i < 64; ++i)
            for (int j = 0; j < 64; ++j)
                if (table[64 * i + j] > d && ((m[i] >> j) & 1)) table[64 * i + j] = static_cast<uint8_t>(d);
        std::vector<uint64_t> n(64, 0);
        for (int i = 0; i < 64; ++i)
            for (int j = 0; j < 64; ++j)
                if ((m[i] >> j) & 1) n[i] |= m[j];
        m = n;
    }
    return table;
}

TEST_F(MapLoadTest, ZoneTableFollowsThePassRule) {
    std::mt19937_64 random(0x2A7E);
    for (int round = 0; round < 6; ++round) {
        std::vector<uint64_t> masks(64);
        for (int i = 0; i < 64; ++i) {
            // Sparse masks make long chains; a few zones get none.
            masks[i] = (random() & random() & random() & random()) * (i % 9 != 4);
            WriteGuest<uint64_t>(model + 340 + 24 * i, masks[i]);
        }
        ASSERT_EQ(Load(), level);
        std::vector<uint8_t> got(64 * 64);
        for (int k = 0; k < 64 * 64; ++k) got[k] = ReadGuestU8(level + 276 + k);
        ASSERT_EQ(got, ZoneTable(masks)) << "round " << round;
    }
    // A chain 0 -> 1 -> 2 -> 3 without self bits, and a zone with no mask.
    for (int i = 0; i < 64; ++i) WriteGuest<uint64_t>(model + 340 + 24 * i, 0);
    for (int i = 0; i < 3; ++i) WriteGuest<uint64_t>(model + 340 + 24 * i, uint64_t{1} << (i + 1));
    ASSERT_EQ(Load(), level);
    EXPECT_EQ(ReadGuestU8(level + 276 + 1), 1);
    EXPECT_EQ(ReadGuestU8(level + 276 + 2), 2);
    EXPECT_EQ(ReadGuestU8(level + 276 + 3), 255);  // zone 2's mask was replaced by 3's (none) by then
    for (int j = 0; j < 64; ++j) EXPECT_EQ(ReadGuestU8(level + 276 + 64 * 5 + j), j == 5 ? 0 : 255) << j;
}

}  // namespace TW_TEST_FILE_ID
