#include <vector>

#include "d3d_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kShadow = 0x1B3B20, kLoad = 0x1B40B0, kSelect = 0x1B4110, kConstantMode = 0x1B4190, kViewportAndClip = 0x1B1C60;
constexpr uint32_t kDirtyFlags = 0x1BD430, kFixedConstants = 0x1BC518, kTextureMatrix = 0x1BC4C8;

class D3dVertexProgramTest : public D3dFixture {
protected:
    uint32_t buffer = 0, object = 0;
    std::vector<uint32_t> commands;  // the object's stored command words

    void SetUp() override {
        D3dFixture::SetUp();
        const std::vector<uint8_t> zeros(0x2C60);
        WriteBytes(kDevice, zeros.data(), zeros.size());  // guest memory outlives a test
        WriteWords(kDirtyFlags, {0});
        buffer = AllocData(0x800);
        SetPointers(buffer, buffer + 0x600);
        // The viewport writer appends three marker words at edx.
        Fake(kViewportAndClip, [](GuestContext* c) {
            for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(c->edx + 4 * i, 0x7E000000 + i);
            c->eax = c->edx + 12;
            c->esp += 4;
        });
        // A program of 9 instructions in two loads (32 + 4 words), then 8 constant words at register 7.
        for (uint32_t i = 0; i < 32 + 1; ++i) commands.push_back(i == 0 ? 0x00800B00 : 0x50000 + i);
        commands.push_back(0x00100B00);
        for (uint32_t i = 0; i < 4; ++i) commands.push_back(0x50100 + i);
        commands.insert(commands.end(), {0x00041EA4, 7, 0x00200B80});
        for (uint32_t i = 0; i < 8; ++i) commands.push_back(0x60000 + i);
        object = AllocData(276 + 4 * static_cast<uint32_t>(commands.size()) + 4);
        WriteWords(object + 4, {0x11, 9, static_cast<uint32_t>(commands.size())});
        for (size_t i = 0; i < commands.size(); ++i) WriteWords(object + 276 + 4 * static_cast<uint32_t>(i), {commands[i]});
        WriteWords(object + 276 + 4 * static_cast<uint32_t>(commands.size()), {0});  // the zero word after them
    }
    uint32_t Word(uint32_t a) { return ReadWords(a, 1)[0]; }
    std::vector<uint32_t> Written() { return ReadWords(buffer, (Word(kDevice) - buffer) / 4); }
};

TEST_F(D3dVertexProgramTest, LoadingSendsTheStoredCommandsAndKeepsCopies) {
    const uint32_t end = buffer + 4 * (2 + static_cast<uint32_t>(commands.size()));
    WriteWords(end, {0x5EA1ED});  // the object's zero word after its commands is not sent
    CallStdcall(kLoad, {object + 1, 10});
    EXPECT_EQ(Word(end), 0x5EA1EDu);
    std::vector<uint32_t> expected = {0x00041E9C, 10};
    expected.insert(expected.end(), commands.begin(), commands.end());
    EXPECT_EQ(Written(), expected);
    EXPECT_EQ(commands.size(), 49u);  // 36 program words, 2 headers, 11 constant words

    std::vector<uint32_t> program;
    for (uint32_t i = 1; i <= 32; ++i) program.push_back(0x50000 + i);
    for (uint32_t i = 0; i < 4; ++i) program.push_back(0x50100 + i);
    EXPECT_EQ(ReadWords(kDevice + 0x1918 + 160, 36), program);
    EXPECT_EQ(Word(kDevice + 0x1918 + 156), 0u);
    EXPECT_EQ(Word(kDevice + 0x1918 + 304), 0u);
    std::vector<uint32_t> constants;
    for (uint32_t i = 0; i < 8; ++i) constants.push_back(0x60000 + i);
    EXPECT_EQ(ReadWords(kDevice + 0xD18 + 16 * 7, 8), constants);
}

TEST_F(D3dVertexProgramTest, LoadingWithoutCopiesWritesTheSameWordsOnly) {
    WriteWords(kDevice + 8, {0x10});
    CallStdcall(kLoad, {object + 1, 10});
    EXPECT_EQ(Written().size(), 51u);
    EXPECT_EQ(ReadWords(kDevice + 0x1918 + 160, 36), std::vector<uint32_t>(36, 0));
    EXPECT_EQ(ReadWords(kDevice + 0xD18 + 16 * 7, 8), std::vector<uint32_t>(8, 0));
}

// The copies follow the commands in order: each data run advances its own pointer, so
// constant runs after one load address land one after another and program runs interleaved
// with constants go on from where the last program run ended.
TEST_F(D3dVertexProgramTest, CopiesAdvanceEachPointerAcrossInterleavedRuns) {
    const std::vector<uint32_t> stored = {
        0x00080B00, 0x71, 0x72,                        // program: 2 words
        0x00041EA4, 3,                                 // constant load address 3
        0x00200B80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,  // 8 constant words
        0x00100B80, 0x89, 0x8A, 0x8B, 0x8C,            // 4 more at register 5
        0x000C0B00, 0x73, 0x74, 0x75,                  // program: 3 more words
        0x00041EA4, 9, 0x00080B80, 0x91, 0x92,         // 2 constant words at register 9
        0};
    const uint32_t shader = AllocData(276 + 4 * static_cast<uint32_t>(stored.size()));
    for (size_t i = 0; i < stored.size(); ++i) WriteWords(shader + 276 + 4 * static_cast<uint32_t>(i), {stored[i]});
    CallStdcall(kShadow, {shader, 4});
    EXPECT_EQ(ReadWords(kDevice + 0x1918 + 16 * 4, 6), (std::vector<uint32_t>{0x71, 0x72, 0x73, 0x74, 0x75, 0}));
    EXPECT_EQ(ReadWords(kDevice + 0xD18 + 16 * 3, 13),
              (std::vector<uint32_t>{0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0}));
    EXPECT_EQ(ReadWords(kDevice + 0xD18 + 16 * 9, 3), (std::vector<uint32_t>{0x91, 0x92, 0}));
    EXPECT_TRUE(Written().empty());
}

// The load reserves the slot pair and the stored words: the buffer is serviced only when
// those n + 2 words would pass the slack beyond the limit.
TEST_F(D3dVertexProgramTest, LoadingReservesTheStoredWordsAndTheSlotPair) {
    WriteWords(kDevice + 8, {0x10});
    const uint32_t limit = buffer + 0x400, words = static_cast<uint32_t>(commands.size()) + 2;
    on_service = [&] { SetPointers(buffer, buffer + 0x600); };
    for (uint32_t room : {0u, 4u}) {
        service_sizes.clear();
        SetPointers(limit + 0x200 - 4 * words - room, limit);
        CallStdcall(kLoad, {object + 1, 10});
        EXPECT_EQ(service_sizes.size(), room == 0 ? 1u : 0u) << room;
    }
}

TEST_F(D3dVertexProgramTest, SelectionMakesTheObjectCurrentOrOnlySendsTheStart) {
    CallStdcall(kSelect, {0, 5});
    EXPECT_EQ(Written(), (std::vector<uint32_t>{0x00041EA0, 5}));
    EXPECT_EQ(Word(kDevice + 0x500), 5u);
    EXPECT_EQ(Word(kDevice + 0x4F8), 0u);
    EXPECT_EQ(Word(kDirtyFlags), 0u);

    SetPointers(buffer, buffer + 0x600);
    CallStdcall(kSelect, {object + 1, 0});
    EXPECT_EQ(Written(), (std::vector<uint32_t>{0x00081E94, 6, 1, 0x7E000000, 0x7E000001, 0x7E000002, 0x00041EA0, 0}));
    EXPECT_EQ(Word(kDevice + 0x4FC), object + 1);
    EXPECT_EQ(Word(kDevice + 0x4F8), object);
    EXPECT_EQ(Word(kDirtyFlags), 0x1070u);
}

TEST_F(D3dVertexProgramTest, ConstantModeZeroResetsTheFixedFunctionConstants) {
    for (uint32_t i = 0; i < 12; ++i) WriteWords(kFixedConstants + 4 * i, {0xC0000 + i});
    for (uint32_t i = 0; i < 16; ++i) WriteWords(kTextureMatrix + 4 * i, {0xA0 + i});  // row r, column c at 4r + c
    WriteWords(kDevice + 8, {0x201});
    CallStdcall(kConstantMode, {1});
    EXPECT_EQ(Word(kDevice + 0x2198), 1u);
    EXPECT_EQ(Word(kDevice + 8), 0x1u);
    EXPECT_TRUE(Written().empty());

    CallStdcall(kConstantMode, {0x10});
    EXPECT_EQ(Word(kDevice + 0x2198), 0u);
    EXPECT_EQ(Word(kDevice + 8), 0x201u);
    EXPECT_EQ(Word(kDirtyFlags), 0x1600u);
    std::vector<uint32_t> expected = {0x00041EA4, 60, 0x00300B80};
    for (uint32_t i = 0; i < 12; ++i) expected.push_back(0xC0000 + i);
    for (uint32_t method : {0x840u, 0x880u, 0x8C0u, 0x900u}) {
        expected.push_back(0x00400000 | method);
        for (uint32_t c = 0; c < 4; ++c)
            for (uint32_t r = 0; r < 4; ++r) expected.push_back(0xA0 + 4 * r + c);
    }
    expected.insert(expected.end(), {0x001009D0, 0, 0, 0x3F800000, 0});
    EXPECT_EQ(Written(), expected);
    EXPECT_EQ(expected.size(), 88u);

    // At the limit: one service for the whole run; earlier dirty bits stay.
    SetPointers(buffer, buffer);
    on_service = [this] { SetPointers(buffer + 0x100, buffer + 0x110); };
    WriteWords(kDirtyFlags, {0x80000001});
    CallStdcall(kConstantMode, {0});
    EXPECT_EQ(service_sizes.size(), 1u);
    EXPECT_EQ(Word(kDirtyFlags), 0x80001601u);
    EXPECT_EQ(ReadWords(buffer + 0x100, 88), expected);
    EXPECT_EQ(Word(kDevice), buffer + 0x100 + 4 * 88);
}

}  // namespace TW_TEST_FILE_ID
