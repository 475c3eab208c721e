/*
 * Selects shaders through the guest routines and compares the push buffer words, dirty flags and
 * device fields that result. Each test places the write pointer with SetPointers, makes a call and
 * reads what was added through Written. Program and Constants build the expected command runs, and
 * SetUp resets the device and gives the guest's tables and constants recognisable values.
 * Pre-transformed formats also load a built-in program with its scale and offset constants, so
 * several tests select format 0x4 before going on. The last two tests watch service_sizes to learn
 * when a routine makes room in the buffer.
 */
#include <bit>
#include <string>
#include <vector>

#include "d3d_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kSetShader = 0x1B43E0, kSetConstant = 0x1B4540, kRefresh = 0x1B42F0, kLoadWords = 0x1B4290,
                   kDelete = 0x1B42D0, kViewportAndClip = 0x1B1C60, kLocalFree = 0x182BAC;
constexpr uint32_t kDirtyFlags = 0x1BD430, kRenderState = 0x1BD638, kStatic = 0x1C05A8;
constexpr uint32_t kProgramA = 0x1BC6B8, kProgramB = 0x1BC548, kProgramC = 0x1BC608;
constexpr uint32_t kOne = 0x22F1D4, kHalf = 0x22F334, kZero = 0x22A038;

uint32_t B(float f) { return std::bit_cast<uint32_t>(f); }

class D3dVertexShaderSelectionTest : public D3dFixture {
protected:
    uint32_t buffer = 0;
    // Addresses passed to the LocalFree fake, in call order.
    std::vector<uint32_t> freed;

    void SetUp() override {
        D3dFixture::SetUp();
        const std::vector<uint8_t> zeros(0x2C60);
        // The current object, the kept format, the state flags and the constant copies all lie in
        // this range, so a value left from an earlier test would change which words are written.
        WriteBytes(kDevice, zeros.data(), zeros.size());  // guest memory outlives a test
        WriteWords(kDirtyFlags, {0});
        for (uint32_t s = 0; s < 146; ++s) WriteWords(kRenderState + 4 * s, {0});
        buffer = AllocData(0x1000);
        SetPointers(buffer, buffer + 0xC00);
        const std::vector<uint8_t> object(280);
        WriteBytes(kStatic, object.data(), object.size());
        WriteWords(kDevice + 0x4F8, {kStatic});
        // The tables that the fixed-function object reads: size codes and bytes.
        WriteBytes(0x1BC508, "\x00\x01\x02\x03\x04\x05\x06\x04", 8);
        WriteBytes(0x1BC510, "\x01\x01\x04\x02\x01\x02\x03\x07", 8);
        WriteWords(0x1BC778, {2, 1, 4, 3});
        // Each program has its own word range, so the data in the buffer shows which one was
        // loaded. The third is shorter, 44 words against 48.
        for (uint32_t i = 0; i < 48; ++i) {
            WriteWords(kProgramA + 4 * i, {0xA000 + i});
            WriteWords(kProgramB + 4 * i, {0xB000 + i});
        }
        for (uint32_t i = 0; i < 44; ++i) WriteWords(kProgramC + 4 * i, {0xC000 + i});
        // The three values differ from each other, so an expected word shows which guest constant
        // was read.
        WriteFloat(kOne, 0.75f);
        WriteFloat(kHalf, 0.375f);
        WriteFloat(kZero, 0.125f);
        FakeMany({{kViewportAndClip,
                   [](GuestContext* c) {
                       // The real routine takes the write pointer in edx and returns the advanced
                       // one in eax. The fake does the same with three marker words, and pops the
                       // return address itself because it does not go through Stdcall.
                       for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(c->edx + 4 * i, 0x7E000000 + i);
                       c->eax = c->edx + 12;
                       c->esp += 4;
                   }},
                  {kLocalFree, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       freed.push_back(a[0]);
                       return 0u;
                   })}});
        // Viewport scale and offset fields.
        WriteFloat(kDevice + 0x5C0, 0.5f);
        WriteFloat(kDevice + 0x5C4, 65535.0f);
        WriteFloat(kDevice + 0x5CC, 2.0f);
        WriteFloat(kDevice + 0x5D0, 3.0f);
        WriteFloat(kDevice + 0xB68, 10.0f);
        WriteFloat(kDevice + 0xB6C, 20.0f);
    }
    uint32_t Word(uint32_t a) { return ReadWords(a, 1)[0]; }
    // The first device word is the write pointer, so the result spans what was written since
    // SetPointers put it at the buffer's start.
    std::vector<uint32_t> Written() { return ReadWords(buffer, (Word(kDevice) - buffer) / 4); }
    void Restart() { SetPointers(buffer, buffer + 0xC00); }
    // Expected load at slot 0. A second header goes in before word 32, which covers up to 64
    // words; 48 words give runs of 32 and 16.
    static std::vector<uint32_t> Program(uint32_t base, uint32_t n) {
        std::vector<uint32_t> out = {0x00041E9C, 0, std::min(n, 32u) << 18 | 0xB00};
        for (uint32_t i = 0; i < n; ++i) {
            if (i == 32) out.push_back((n - 32) << 18 | 0xB00);
            out.push_back(base + i);
        }
        return out;
    }
    // Two registers, 8 words, loaded at address 0: the scale with w last, then the viewport offset
    // less c. With c = 0.125 the offsets are 9.875 and 19.875.
    std::vector<uint32_t> Constants(float w, float c) {
        return {0x00041EA4, 0,       0x00200B80, B(2.0f), B(3.0f), B(65535.0f), B(w),
                B(10.0f - c), B(20.0f - c), 0, 0};
    }
};

TEST_F(D3dVertexShaderSelectionTest, SameFormatTwiceRebuildsTheObjectAndMarksOnlyTheFetchGroups) {
    CallStdcall(kSetShader, {0x2 | 0x40 | 0x80});  // position, two colours fetched
    // 0x1200 comes with the first selection alone; choosing the same format again leaves just
    // 0x70.
    EXPECT_EQ(Word(kDirtyFlags), 0x70u | 0x1200);
    EXPECT_EQ(Word(kDevice + 0x4F8), kStatic);
    EXPECT_EQ(Word(kDevice + 0x4FC), 0xC2u);
    EXPECT_EQ(Written(), (std::vector<uint32_t>{0x0004195C, 0xFFFFFFFF, 0x00041960, 0, 0x00041E94, 4, 0x7E000000,
                                                0x7E000001, 0x7E000002}));
    WriteWords(kDirtyFlags, {0});
    // This is the format of register 0 in the static object. Getting 0x32 back proves that the
    // object is rebuilt even if the format has not changed.
    WriteWords(kStatic + 20 + 8, {0x99});  // rebuilt on every selection
    CallStdcall(kSetShader, {0xC2});
    EXPECT_EQ(Word(kDirtyFlags), 0x70u);
    EXPECT_EQ(Word(kStatic + 20 + 8), 0x32u);
    // A new texture size mask adds 0x400.
    WriteWords(kDirtyFlags, {0});
    // One texture set with size code 0 has 2 components in the table, so the mask goes from 0 to
    // 2.
    CallStdcall(kSetShader, {0xC2 | 0x100});
    EXPECT_EQ(Word(kDirtyFlags), 0x70u | 0x400);
    // The same non-zero mask again adds nothing.
    WriteWords(kDirtyFlags, {0});
    CallStdcall(kSetShader, {0xC2 | 0x100});
    EXPECT_EQ(Word(kDirtyFlags), 0x70u);
}

TEST_F(D3dVertexShaderSelectionTest, PreTransformedFormatRunsThePassthroughProgram) {
    WriteWords(kDevice + 0x500, {0x1C});  // a program's start slot, cleared by the selection
    CallStdcall(kSetShader, {0x4});
    // The writes to 0x194C and 0x1950 are absent when both colours are fetched, as in the test
    // above. The mode word is 6 here against 4 there, and the start slot is sent as 0.
    std::vector<uint32_t> expected = {0x0004194C, 0xFFFFFFFF, 0x00041950, 0, 0x0004195C, 0xFFFFFFFF, 0x00041960, 0,
                                      0x00041EA0, 0, 0x00081E94, 6, 0, 0x7E000000, 0x7E000001, 0x7E000002};
    std::vector<uint32_t> constants = Constants(0.75f, 0.125f), program = Program(0xA000, 48);
    expected.insert(expected.end(), constants.begin(), constants.end());
    // The constants come before the program; the comparison covers this order too.
    expected.insert(expected.end(), program.begin(), program.end());
    EXPECT_EQ(Written(), expected);
    EXPECT_EQ(Word(kDevice + 0x500), 0u);
}

TEST_F(D3dVertexShaderSelectionTest, RefreshChoosesTheProgramAndTheScaleAndOffsetWords) {
    CallStdcall(kSetShader, {0x4});
    // State 83 at 0 picks the first program. Otherwise bit 1 of the flags picks the 44-word one,
    // and without that bit the second is used. State 124 at 2 makes w 0.5 * 65535 instead of the
    // guest constant, and c becomes 0.375 just when bit 15 and state 133 are both set.
    struct Case {
        uint32_t state83, flags, state124, state133;
        std::vector<uint32_t> program;
        float w, c;
    } cases[] = {
        {0, 0x8000, 2, 0, Program(0xA000, 48), 0.5f * 65535.0f, 0.125f},  // bit 15 alone: offset by z
        {1, 0x8000, 0, 1, Program(0xB000, 48), 0.75f, 0.375f},            // anti-aliased: half a pixel
        {1, 0x2, 0, 0, Program(0xC000, 44), 0.75f, 0.125f},               // affine projection
        {0, 0x2, 1, 1, Program(0xA000, 48), 0.75f, 0.125f},  // state 83 off: affine ignored; 133 alone: no half
    };
    for (const Case& c : cases) {
        Restart();
        WriteWords(kDevice + 8, {c.flags});
        WriteWords(kRenderState + 4 * 83, {c.state83});
        WriteWords(kRenderState + 4 * 124, {c.state124});
        WriteWords(kRenderState + 4 * 133, {c.state133});
        // The routine takes the device in ecx, so it has to be set before each call.
        SetInputs({.ecx = kDevice});
        CallStdcall(kRefresh, {});
        std::vector<uint32_t> expected = Constants(c.w, c.c);
        expected.insert(expected.end(), c.program.begin(), c.program.end());
        EXPECT_EQ(Written(), expected) << c.state83 << " " << c.flags;
    }
    // Not pre-transformed: nothing.
    CallStdcall(kSetShader, {0x2});
    Restart();
    SetInputs({.ecx = kDevice});
    CallStdcall(kRefresh, {});
    EXPECT_TRUE(Written().empty());
}

TEST_F(D3dVertexShaderSelectionTest, ConstantsLoadAtRegisterPlus96InRunsOf32Words) {
    uint32_t data = AllocData(16 * 12);
    for (uint32_t i = 0; i < 48; ++i) WriteWords(data + 4 * i, {0x5000 + i});
    // Register numbers start at -96, so this one is slot 0. The values also go into a copy in the
    // device at 0xD18, 16 bytes per slot.
    CallStdcall(kSetConstant, {static_cast<uint32_t>(-96), data, 1});
    EXPECT_EQ(Written(), (std::vector<uint32_t>{0x00041EA4, 0, 0x00100B80, 0x5000, 0x5001, 0x5002, 0x5003}));
    EXPECT_EQ(ReadWords(kDevice + 0xD18, 4), (std::vector<uint32_t>{0x5000, 0x5001, 0x5002, 0x5003}));

    Restart();
    // Slot 6 and 12 registers: 48 words split into 32 and 16, which puts the second header at
    // index 2 + 1 + 32 = 35.
    CallStdcall(kSetConstant, {static_cast<uint32_t>(-90), data, 12});
    std::vector<uint32_t> written = Written();
    ASSERT_EQ(written.size(), 2u + 1 + 32 + 1 + 16);
    EXPECT_EQ(written[1], 6u);
    EXPECT_EQ(written[2], 0x00800B80u);
    EXPECT_EQ(written[35], 0x00400B80u);
    EXPECT_EQ(written[36], 0x5000u + 32);
    EXPECT_EQ(ReadWords(kDevice + 0xD18 + 16 * 6, 48), ReadWords(data, 48));

    Restart();
    // With this flag set the copy must still hold 0x5000 from the first call, not the new 0x7777.
    WriteWords(kDevice + 8, {0x10});
    WriteWords(data, {0x7777});
    CallStdcall(kSetConstant, {static_cast<uint32_t>(-96), data, 1});
    EXPECT_EQ(Word(kDevice + 0xD18), 0x5000u) << "no copy kept";
}

TEST_F(D3dVertexShaderSelectionTest, ProgramObjectsWriteOnlyTheirLoadAndRawWordsAndDeletion) {
    uint32_t object = AllocData(280 + 8);
    // A hand-made object: reference count 2, flags 0x10, one instruction and two command words.
    // Its commands go at byte 276, as the constructor would place them.
    WriteWords(object, {2, 0x10, 1, 2, 0});
    WriteWords(object + 276, {0x00040B00, 0x1234, 0});
    CallStdcall(kSetShader, {object + 1});
    std::vector<uint32_t> written = Written();
    // Just the first four words are compared, since the selection may add others after them.
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(std::vector<uint32_t>(written.begin(), written.begin() + 4),
              (std::vector<uint32_t>{0x00041E9C, 0, 0x00040B00, 0x1234}));
    EXPECT_EQ(Word(kDevice + 0x4F8), object);

    Restart();
    uint32_t words = AllocData(4 * 40);
    for (uint32_t i = 0; i < 40; ++i) WriteWords(words + 4 * i, {0xE000 + i});
    CallStdcall(kLoadWords, {words, 40});
    EXPECT_EQ(Written(), Program(0xE000, 40));

    CallStdcall(kDelete, {object + 1});
    EXPECT_TRUE(freed.empty());
    // The count drops from 2 to 1, so the selection above has not added a reference. The next
    // deletion frees the object by its untagged address.
    EXPECT_EQ(Word(object), 1u);
    CallStdcall(kDelete, {object + 1});
    EXPECT_EQ(freed, (std::vector<uint32_t>{object}));
}

TEST_F(D3dVertexShaderSelectionTest, SelectionAndRawWordsMakeSpaceOnlyAtTheLimit) {
    uint32_t words = AllocData(4 * 3);
    WriteWords(words, {0xE000, 0xE001, 0xE002});
    uint32_t moved = buffer + 0x800;
    // Moving the pointer while the buffer is serviced shows whether the routine reads it again
    // afterwards: its words must then start at the new place.
    on_service = [&] { SetPointers(moved, buffer + 0xC00); };
    struct Case {
        uint32_t limit_gap;  // bytes between the write pointer and the limit
        bool serviced;
    } cases[] = {{0, true}, {4, false}};
    // The check compares the pointer with the limit and not with the space needed. A gap of 4
    // bytes passes although 36 bytes follow, so words may land beyond the limit.
    for (const Case& c : cases) {
        service_sizes.clear();
        SetPointers(buffer, buffer + c.limit_gap);
        CallStdcall(kSetShader, {0x2 | 0x40 | 0x80});
        uint32_t start = c.serviced ? moved : buffer;
        EXPECT_EQ(service_sizes.size(), c.serviced ? 1u : 0u) << c.limit_gap;
        EXPECT_EQ(ReadWords(start, 2), (std::vector<uint32_t>{0x0004195C, 0xFFFFFFFF})) << c.limit_gap;
        EXPECT_EQ(Word(kDevice), start + 36) << c.limit_gap;

        // Cleared again so that the two routines are counted separately.
        service_sizes.clear();
        SetPointers(buffer, buffer + c.limit_gap);
        CallStdcall(kLoadWords, {words, 3});
        EXPECT_EQ(service_sizes.size(), c.serviced ? 1u : 0u) << c.limit_gap;
        EXPECT_EQ(ReadWords(start, 6), (std::vector<uint32_t>{0x00041E9C, 0, 0x000C0B00, 0xE000, 0xE001, 0xE002}));
        EXPECT_EQ(Word(kDevice), start + 24) << c.limit_gap;
    }
}

// The reservations: 78 words for a 48-word program, 74 for the affine 44-word one, and
// 4n + 26 for n constant registers. The reservation services the buffer when its words
// would reach the limit's slack, so one word either side of that point pins each count.
TEST_F(D3dVertexShaderSelectionTest, ReservationsAreSizedForTheirWords) {
    // The refresh writes nothing unless a pre-transformed format is selected.
    CallStdcall(kSetShader, {0x4});
    const uint32_t data = AllocData(16 * 3);
    on_service = [&] { SetPointers(buffer, buffer + 0xC00); };
    struct Case {
        const char* what;
        uint32_t state83, flags, words;
        bool constants;
    } cases[] = {
        {"projective program", 1, 0, 78, false},
        {"affine program", 1, 0x2, 74, false},
        {"three constant registers", 0, 0, 4 * 3 + 26, true},
    };
    for (const Case& c : cases) {
        for (uint32_t room : {0u, 4u}) {  // bytes beyond the words before the slack ends
            SCOPED_TRACE(std::string(c.what) + (room == 0 ? " exactly" : " with a word to spare"));
            service_sizes.clear();
            WriteWords(kRenderState + 4 * 83, {c.state83});
            const uint32_t limit = buffer + 0xA00;
            // The slack ends 0x200 bytes past the limit. For 78 words, 312 bytes, the pointer
            // starts at limit + 200: with room 0 the words end exactly there and the buffer is
            // serviced, with room 4 they stop one word short.
            SetPointers(limit + 0x200 - 4 * c.words - room, limit);
            WriteWords(kDevice + 8, {c.flags});
            if (c.constants) {
                CallStdcall(kSetConstant, {static_cast<uint32_t>(-90), data, 3});
            } else {
                SetInputs({.ecx = kDevice});
                CallStdcall(kRefresh, {});
            }
            EXPECT_EQ(service_sizes.size(), room == 0 ? 1u : 0u);
        }
    }
}

}  // namespace TW_TEST_FILE_ID
