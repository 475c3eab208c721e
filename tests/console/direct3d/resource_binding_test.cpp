#include "d3d_fixture.h"
#include "fake_gpu.h"

namespace {

constexpr uint32_t kSetTexture = 0x1B0160, kSetPalette = 0x1B02E0, kSetIndices = 0x1B0370;
constexpr uint32_t kSetStreamSource = 0x1B4020, kDestroy = 0x1B0A20;
constexpr uint32_t kDirty = 0x1BD430, kIndexData = 0x1BD42C, kStreams = 0x1C04E8;
constexpr uint32_t kCounter = 0x6B6B6B6B;  // the device's reference counter

class BindingTest : public D3dFixture {
protected:
    uint32_t buffer = 0;
    std::vector<uint32_t> destroyed;

    void SetUp() override {
        D3dFixture::SetUp();
        buffer = AllocData(0x1000);
        SetPointers(buffer, buffer + 0x800);
        WriteWords(kDevice + 0x30, {kCounter});
        WriteWords(kDirty, {0});
        for (uint32_t s = 0; s < 4; ++s) {
            WriteWords(kDevice + 0xC + 4 * s, {0xFFFFFFFF});
            WriteWords(kDevice + 0xBF8 + 4 * s, {0});
            WriteWords(kDevice + 0xC08 + 4 * s, {0});
            WriteWords(kDevice + 0x4D8 + 4 * s, {0xC0710000 + s});
        }
        WriteWords(kDevice + 0x504, {0});
        for (uint32_t a = kStreams; a < kStreams + 192; a += 4) WriteWords(a, {0});
        Fake(kDestroy, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 destroyed.push_back(a[0]);
                 return 0u;
             }));
    }
    // A header: common word, data, fence, format, size.
    uint32_t Resource(uint32_t common, uint32_t data, uint32_t format = 0, uint32_t size = 0) {
        uint32_t r = AllocData(20);
        WriteWords(r, {common, data, 0x0FE0CE00, format, size});
        return r;
    }
    MethodList Take() {
        MethodList list = DecodePushBuffer(buffer, ReadGuestU32(kDevice));
        SetPointers(buffer, buffer + 0x800);
        return list;
    }
    uint32_t Common(uint32_t r) { return ReadGuestU32(r); }
    uint32_t Fence(uint32_t r) { return ReadGuestU32(r + 8); }
    uint32_t Dirty() { return ReadGuestU32(kDirty); }
};

TEST_F(BindingTest, TextureOnASwitchedOffStageResendsControlAndMarksItsGroups) {
    uint32_t t = Resource(0x00020001, 0x01230000, 0x0001A929);
    CallStdcall(kSetTexture, {2, t});
    EXPECT_EQ(Take(), (MethodList{{0x1B80, 0x01230000}, {0x1B84, 0x0001A929}, {0x1B8C, 0xC0710002}}));
    EXPECT_EQ(Dirty(), 0x4800u);
    EXPECT_EQ(ReadGuestU32(kDevice + 0xC + 8), 0x0001A929u & 0xF4);
    EXPECT_EQ(ReadGuestU32(kDevice + 0xBF8 + 8), t);
    EXPECT_EQ(Common(t), 0x000A0001u);

    // The same texture again: one use still, fence stamped, the pair again, nothing else.
    WriteWords(kDirty, {0});
    CallStdcall(kSetTexture, {2, t});
    EXPECT_EQ(Take(), (MethodList{{0x1B80, 0x01230000}, {0x1B84, 0x0001A929}}));
    EXPECT_EQ(Common(t), 0x000A0001u);
    EXPECT_EQ(Fence(t), kCounter);
    EXPECT_EQ(Dirty(), 0u);
    EXPECT_TRUE(destroyed.empty());

    // Another texture whose format bits differ, on a stage that is on: cache and 0x4000 only.
    uint32_t u = Resource(0x00020001, 0x01450000, 0x0001A9F9);
    CallStdcall(kSetTexture, {2, u});
    EXPECT_EQ(Take(), (MethodList{{0x1B80, 0x01450000}, {0x1B84, 0x0001A9F9}}));
    EXPECT_EQ(Dirty(), 0x4000u);
    EXPECT_EQ(ReadGuestU32(kDevice + 0xC + 8), 0xF0u);
}

TEST_F(BindingTest, UnbindingSwitchesTheUnitOff) {
    for (int round = 0; round < 2; ++round) {  // with a texture bound, then with none
        WriteWords(kDirty, {0x1});
        CallStdcall(kSetTexture, {3, 0});
        EXPECT_EQ(Take(), (MethodList{{0x1BCC, 0}}));
        EXPECT_EQ(Dirty(), 0x4801u);
        EXPECT_EQ(ReadGuestU32(kDevice + 0xC + 12), 0xFFFFFFFFu);
        EXPECT_EQ(ReadGuestU32(kDevice + 0xBF8 + 12), 0u);
    }
}

TEST_F(BindingTest, AReleasedTextureDiesOnlyWithItsLastBinding) {
    uint32_t t = Resource(0x00020000, 0x01000000, 0x29);  // no references left to the game
    uint32_t other = Resource(0x00020001, 0x02000000, 0x29);
    CallStdcall(kSetTexture, {0, t});
    CallStdcall(kSetTexture, {1, t});
    EXPECT_EQ(Common(t), 0x00120000u);
    CallStdcall(kSetTexture, {0, other});
    CallStdcall(kSetTexture, {1, t});  // rebinding takes the new use before dropping the old
    EXPECT_EQ(Common(t), 0x000A0000u);
    EXPECT_TRUE(destroyed.empty());
    CallStdcall(kSetTexture, {1, 0});
    EXPECT_EQ(Fence(t), kCounter);
    EXPECT_EQ(destroyed, std::vector<uint32_t>{t});
}

TEST_F(BindingTest, LinearTextureSendsPitchAndRectangle) {
    const uint32_t size = (19u << 24) | (479u << 12) | 639u;
    uint32_t t = Resource(0x00020001, 0x03000000, 0x0001A929, size);
    WriteWords(kDevice + 0xC + 4, {0x0001A929 & 0xF4});  // same format bits, stage on
    WriteWords(kDevice + 0xBF8 + 4, {Resource(0x000A0001, 0x04000000)});
    CallStdcall(kSetTexture, {1, t});
    EXPECT_EQ(Take(), (MethodList{{0x1B40, 0x03000000}, {0x1B44, 0x0001A929}, {0x1B50, (20u * 64) << 16}, {0x1B5C, (640u << 16) | 480}}));
    EXPECT_EQ(Dirty(), 0u);
}

TEST_F(BindingTest, PaletteCarriesItsSizeCodeAndUnbindingWritesNothing) {
    uint32_t p = Resource(0xC0020001, 0x00ABC000);
    CallStdcall(kSetPalette, {1, p});
    EXPECT_EQ(Take(), (MethodList{{0x1B60, 0x00ABC00C}}));
    EXPECT_EQ(Common(p), 0xC00A0001u);
    CallStdcall(kSetPalette, {1, 0});
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(Fence(p), kCounter);
    EXPECT_EQ(Common(p), 0xC0020001u);
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(ReadGuestU32(kDevice + 0xC08 + 4), 0u);
    // One the game has released dies when its binding is replaced.
    uint32_t released = Resource(0x40020000, 0x00DEF000);
    CallStdcall(kSetPalette, {1, released});
    EXPECT_EQ(Take(), (MethodList{{0x1B60, 0x00DEF004}}));
    CallStdcall(kSetPalette, {1, p});
    EXPECT_EQ(Fence(released), kCounter);
    EXPECT_EQ(destroyed, std::vector<uint32_t>{released});
}

TEST_F(BindingTest, IndicesKeepTheDataWordAndNoFence) {
    uint32_t ib = Resource(0x00010000, 0x00456780);
    CallStdcall(kSetIndices, {ib, 9});
    EXPECT_EQ(ReadGuestU32(kIndexData), 0x00456780u);
    EXPECT_EQ(Common(ib), 0x00090000u);
    CallStdcall(kSetIndices, {0, 5});
    EXPECT_EQ(ReadGuestU32(kIndexData), 0u);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x504), 0u);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x1C), 5u);
    EXPECT_EQ(Fence(ib), 0x0FE0CE00u);
    EXPECT_EQ(destroyed, std::vector<uint32_t>{ib});
    EXPECT_TRUE(Take().empty());
}

TEST_F(BindingTest, StreamSourcesHoldOneUseAndMarkTheArrays) {
    uint32_t vb = Resource(0x00000001, 0x00500000);
    const uint32_t entry = kStreams + 12 * 5;
    WriteWords(entry + 4, {0x0ADD0E00});  // the address addend is never written here
    // Guest words 0 and 8 would take an unbinding of the empty entry's buffer 0.
    WriteWords(0, {0x00080000, 0, 0x0FE0CE00});
    CallStdcall(kSetStreamSource, {5, vb, 24});
    EXPECT_EQ(Dirty(), 0x70u);
    EXPECT_EQ(ReadWords(entry, 3), (std::vector<uint32_t>{24, 0x0ADD0E00, vb}));
    EXPECT_EQ(ReadWords(0, 3), (std::vector<uint32_t>{0x00080000, 0, 0x0FE0CE00}));
    EXPECT_TRUE(destroyed.empty());
    // Same buffer, same stride: only the offsets; the use count stays and the fence is stamped.
    WriteWords(kDirty, {0x8000});
    CallStdcall(kSetStreamSource, {5, vb, 24});
    EXPECT_EQ(Dirty(), 0x8040u);
    EXPECT_EQ(Common(vb), 0x00080001u);
    EXPECT_EQ(Fence(vb), kCounter);
    // Only the stride changes: formats, inline table and offsets.
    WriteWords(kDirty, {0});
    CallStdcall(kSetStreamSource, {5, vb, 28});
    EXPECT_EQ(Dirty(), 0x70u);
    // The game lets go of it: rebinding it keeps it alive (its new use comes first), then
    // unbinding destroys it, while a referenced one only loses its use.
    WriteWords(vb, {0x00080000});
    CallStdcall(kSetStreamSource, {5, vb, 28});
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(Common(vb), 0x00080000u);
    uint32_t kept = Resource(0x00000002, 0x00600000);
    CallStdcall(kSetStreamSource, {6, kept, 16});
    CallStdcall(kSetStreamSource, {5, 0, 28});
    CallStdcall(kSetStreamSource, {6, 0, 16});
    EXPECT_EQ(destroyed, std::vector<uint32_t>{vb});
    EXPECT_EQ(Common(kept), 0x00000002u);
    EXPECT_EQ(ReadGuestU32(kStreams + 12 * 6 + 8), 0u);
    EXPECT_TRUE(Take().empty());
}

}  // namespace
