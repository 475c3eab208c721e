// The actor record's fields: each read and written at its own offset and width, at any
// alignment of the record, with array elements at the width's stride.
#include <vector>

#include "guest/engine/actor_classes/actor_record.h"
#include "support/guest_fixture.h"

namespace {
namespace ar = guest::actor_record;
using ActorRecordTest = GuestFixture;

TEST_F(ActorRecordTest, FieldsKeepTheirWidthAtAnyAlignment) {
    const struct {
        ar::Field field;
        uint32_t offset, bytes;
    } fields[] = {{ar::kFlagByte394, 394, 1}, {ar::kFlags392, 392, 4}, {ar::kMovementMode, 452, 1},
                  {ar::kByte453, 453, 1},     {ar::kOwner, 460, 4},    {ar::kKind, 756, 1},
                  {ar::kMesh, 772, 4},        {ar::kOwnedObject, 1076, 4}, {ar::kBytes1009, 1009, 1}};
    // Shifts 1 and 3 put the word fields at odd addresses; the 8 spare bytes keep the shifted
    // record inside its block.
    for (uint32_t shift : {0u, 1u, 3u}) {
        const uint32_t actor = AllocData(ar::kSize + 8) + shift;
        for (const auto& f : fields) {
            std::vector<uint8_t> before(ar::kSize);
            // The pattern gives neighbouring bytes different values, so a write that spills over
            // is seen unless it happens to match. The value written has four different bytes: a
            // one-byte field must keep only 0xD4, the lowest, and a word field puts that byte
            // first.
            for (uint32_t i = 0; i < ar::kSize; ++i) before[i] = static_cast<uint8_t>(0x5A ^ i);
            WriteBytes(actor, before.data(), before.size());
            ar::WriteField(actor, f.field, 0xA1B2C3D4);
            EXPECT_EQ(ar::ReadField(actor, f.field), f.bytes == 1 ? 0xD4u : 0xA1B2C3D4u) << f.offset;
            for (uint32_t i = 0; i < ar::kSize; ++i) {
                const bool inside = i >= f.offset && i < f.offset + f.bytes;
                if (!inside) {
                    ASSERT_EQ(GuestPtr(actor)[i], before[i]) << f.offset << " clobbers " << i;
                }
            }
            EXPECT_EQ(GuestPtr(actor)[f.offset], 0xD4);
        }
    }
}

TEST_F(ActorRecordTest, ArrayElementsAndFloatsLieAtTheirStride) {
    const uint32_t actor = AllocData(ar::kSize + 4) + 2;
    for (uint32_t i = 0; i < 4; ++i) ar::WriteField(actor, ar::kTouching, 0x70C00 + i, i);
    EXPECT_EQ(ReadWords(actor + 576, 4), (std::vector<uint32_t>{0x70C00, 0x70C01, 0x70C02, 0x70C03}));
    ar::WriteField(actor, ar::kReferences944, 0x944007, 7);
    // The index counts elements, not bytes: word element 7 lies at 944 + 7 * 4 = 972, while byte
    // element 6 of the array at 1001 lies at 1007 and keeps just 0x07 of 0x1107.
    EXPECT_EQ(ReadWords(actor + 944 + 28, 1)[0], 0x944007u);
    ar::WriteField(actor, ar::kBytes1001, 0x1107, 6);
    EXPECT_EQ(GuestPtr(actor)[1007], 0x07);
    ar::WriteFloatField(actor, ar::kLocation, 620.25f, 2);
    EXPECT_EQ(ar::ReadFloatField(actor, ar::kLocation, 2), 620.25f);
    EXPECT_EQ(ar::FieldAddress(actor, ar::kLocation, 2), actor + 628);
    ar::WriteFloatField(actor, ar::kCollisionHeight, -992.5f);
    // -992.5 is -1.9384765625 * 2^9, so the biased exponent is 127 + 9 = 136, and sign, exponent
    // and fraction pack to 0xC4782000.
    EXPECT_EQ(ar::ReadField(actor, ar::kCollisionHeight), 0xC4782000u);  // its bit pattern
    ar::WriteField(actor, ar::kRotation, 0xFFFF8000, 1);
    EXPECT_EQ(ReadWords(actor + 636, 1)[0], 0xFFFF8000u);
}

}  // namespace
