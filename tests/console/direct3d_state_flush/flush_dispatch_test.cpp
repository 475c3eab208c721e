// The dispatcher over recording fakes: which routines run, in what order, with what
// argument, and what is left in the dirty-flag word.
#include "console/direct3d/d3d_fixture.h"

namespace {

constexpr uint32_t kFlush = 0x1BA1D0, kDirty = 0x1BD430;
constexpr uint32_t kPoint = 0x1B8E70, kShaderModes = 0x1B8FE0, kCombiners = 0x1BBCC0, kStages = 0x1B9150,
                   kFog = 0x1B9340, kTexTransforms = 0x1B9520, kLighting = 0x1B9CB0, kTransforms = 0x1B9FE0;

class FlushDispatchTest : public D3dFixture {
protected:
    std::vector<uint32_t> ran;  // the addresses of the routines run, in order
    std::function<void(uint32_t)> during = [](uint32_t) {};
    void SetUp() override {
        D3dFixture::SetUp();
        // The device behind the pointer word is not the static record: the argument must come from the word.
        WriteWords(kDevicePointer, {0x1C1230});
        for (uint32_t a : {kPoint, kShaderModes, kCombiners, kStages, kFog, kTexTransforms, kLighting, kTransforms})
            Fake(a, Stdcall(1, [this, a](GuestContext*, const std::vector<uint32_t>& args) {
                     EXPECT_EQ(args[0], 0x1C1230u);
                     ran.push_back(a);
                     during(a);
                     return 0u;
                 }));
    }
    std::vector<uint32_t> Flush(uint32_t flags) {
        ran.clear();
        WriteWords(kDirty, {flags});
        CallCdecl(kFlush);
        return ran;
    }
};

TEST_F(FlushDispatchTest, RunsEachMarkedGroupOnceInItsOrderAndKeepsTheVertexArrayBits) {
    EXPECT_EQ(Flush(0x4), std::vector<uint32_t>{kStages});
    EXPECT_EQ(ReadGuestU32(kDirty), 0u);
    EXPECT_EQ(Flush(0x4 | 0xC0000070), std::vector<uint32_t>{kStages});
    EXPECT_EQ(ReadGuestU32(kDirty), 0xC0000070u);
    EXPECT_TRUE(Flush(0).empty());
    EXPECT_EQ(ReadGuestU32(kDirty), 0u);
    EXPECT_TRUE(Flush(0xC0000070 | 0x3FFF8080).empty());  // no flush bit among them
    EXPECT_EQ(ReadGuestU32(kDirty), 0xC0000070u);
    EXPECT_EQ(Flush(0xFFFFFFFF), (std::vector<uint32_t>{kPoint, kShaderModes, kCombiners, kStages, kFog,
                                                        kTexTransforms, kLighting, kTransforms}));
    EXPECT_EQ(ReadGuestU32(kDirty), 0xC0000070u);
    EXPECT_EQ(Flush(0x1208), (std::vector<uint32_t>{kStages, kLighting, kTransforms}));
}

// Each bit alone runs only its group's routine (any one of the four stage bits runs the
// stage flush) and is cleared; the bits of no group run nothing.
TEST_F(FlushDispatchTest, EachBitAloneRunsOnlyItsGroup) {
    const struct {
        uint32_t bit, routine;
    } rows[] = {
        {0x1, kStages},        {0x2, kStages},          {0x4, kStages},           {0x8, kStages},
        {0x100, kPoint},       {0x200, kTransforms},    {0x400, kTexTransforms},  {0x800, kCombiners},
        {0x1000, kLighting},   {0x2000, kFog},          {0x4000, kShaderModes},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bit);
        EXPECT_EQ(Flush(row.bit), std::vector<uint32_t>{row.routine});
        EXPECT_EQ(ReadGuestU32(kDirty), 0u);
    }
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if (((1u << bit) & 0x7F0F) != 0) continue;
        SCOPED_TRACE(bit);
        EXPECT_TRUE(Flush(1u << bit).empty());
        EXPECT_EQ(ReadGuestU32(kDirty), (1u << bit) & 0xC0000070);
    }
}

// A bit that a routine sets while the flush runs is neither run nor kept.
TEST_F(FlushDispatchTest, BitsSetDuringTheFlushAreLost) {
    during = [this](uint32_t a) {
        if (a == kPoint) WriteWords(kDirty, {ReadGuestU32(kDirty) | 0x200 | 0x10});
    };
    EXPECT_EQ(Flush(0x100 | 0x40), std::vector<uint32_t>{kPoint});
    EXPECT_EQ(ReadGuestU32(kDirty), 0x40u);
}

}  // namespace
