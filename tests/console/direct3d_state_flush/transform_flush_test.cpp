// The transform flush over fakes of the library's matrix routines: which matrices are
// multiplied, inverted and written, in what order, and how many space tests it makes.
#include <array>

#include "low_fixture.h"

namespace TW_TEST_FILE_ID {

// The first address is the routine under test; SetUp replaces the other three with fakes, so each
// matrix call it makes passes through this class.
constexpr uint32_t kTransforms = 0x1B9FE0, kMultiply = 0x1B54F0, kPushTransposed = 0x1B4C50, kInvert = 0x1B57D0;
using Matrix = std::array<float, 16>;

// SetUp fills the view, four worlds and the composite with known matrices. The fakes and the
// expected lists share the same helpers, so words can be compared bit for bit.
class TransformFlushTest : public LowFixture {
protected:
    uint32_t shader = 0;
    // Makes the fake inverse fail: it returns 0xFFFFFFFF and writes no output.
    bool singular = false;
    // Third argument of each inverse call, in call order. The fake only appends, so a test that
    // runs several cases has to clear it.
    std::vector<uint32_t> invert_flags;

    Matrix Read(uint32_t a) {
        Matrix m;
        for (int i = 0; i < 16; ++i) m[i] = std::bit_cast<float>(ReadGuestU32(a + 4 * i));
        return m;
    }
    void Put(uint32_t a, const Matrix& m) {
        for (int i = 0; i < 16; ++i) WriteGuestU32(a + 4 * i, std::bit_cast<uint32_t>(m[i]));
    }
    // Row-major a times b. Argument order matters: the tests expect world times view, then that
    // product times the composite.
    static Matrix Multiply(const Matrix& a, const Matrix& b) {
        Matrix r{};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 4; ++k) r[4 * i + j] += a[4 * i + k] * b[4 * k + j];
        return r;
    }
    // Not an inverse: a map of the matrix and the flag that any mix-up of them shows.
    static Matrix Invert(const Matrix& m, uint32_t flag) {
        Matrix r;
        // With m[15] = 2, r[0] is -1.5 for flag 1 and -2 for flag 0.
        for (int i = 0; i < 16; ++i) r[i] = -m[15 - i] + static_cast<float>(flag) * 0.5f;
        return r;
    }
    // Header plus 16 words, column by column: m[0], m[4], m[8], m[12], then m[1] and so on; 17
    // words in all.
    static std::vector<uint32_t> Transposed(uint32_t header, const Matrix& m) {
        std::vector<uint32_t> w{header};
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) w.push_back(std::bit_cast<uint32_t>(m[4 * r + c]));
        return w;
    }
    // Header plus the first three rows in stored order, 13 words in all; unlike Transposed, rows
    // stay rows.
    static std::vector<uint32_t> First12(uint32_t header, const Matrix& m) {
        std::vector<uint32_t> w{header};
        for (int i = 0; i < 12; ++i) w.push_back(std::bit_cast<uint32_t>(m[i]));
        return w;
    }
    static Matrix Distinct(float base) {
        Matrix m;
        // Elements fall strictly with i, so a swapped pair shows: i = 3 gives base + 0.5 - 3.
        // Everything is a multiple of a quarter, which keeps the products of these matrices exact
        // in float.
        for (int i = 0; i < 16; ++i) m[i] = base + 0.25f * static_cast<float>(i * i % 7) - static_cast<float>(i);
        return m;
    }

    void SetUp() override {
        LowFixture::SetUp();
        shader = AllocData(32);
        WriteWords(kDevice + 0x4F8, {shader});
        // 0x2C00 has neither 0x2 nor 0x10 set, the two flags that make the routine write nothing.
        WriteWords(shader + 4, {0x2C00});
        // Clear as the image starts, whatever an earlier test of the process left in them.
        WriteWords(kDevice + 0x5C8, {0});  // the device's need-inverse word
        WriteWords(0x1BD824, {0});         // normalize normals
        WriteWords(kDirtyFlags, {0});
        Put(kDevice + 0x8D0, Distinct(3.0f));           // view
        // World k lies 64 bytes after world k - 1; the bases -1.5, 0.5, 2.5 and 4.5 tell the four
        // apart.
        for (uint32_t k = 0; k < 4; ++k) Put(kDevice + 0xA50 + 64 * k, Distinct(-1.5f + 2.0f * k));  // worlds
        Put(kDevice + 0x5F0, Distinct(0.75f));          // composite
        Fake(kMultiply, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // Arguments are output, left, right. Both inputs are read before the output is
                 // written, so the output may be one of them.
                 Put(a[0], Multiply(Read(a[1]), Read(a[2])));
                 return 0u;
             }));
        // Arguments are destination, header, matrix; 17 words are stored at the destination.
        Fake(kPushTransposed, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::vector<uint32_t> w = Transposed(a[1], Read(a[2]));
                 for (size_t i = 0; i < w.size(); ++i) WriteGuestU32(a[0] + 4 * static_cast<uint32_t>(i), w[i]);
                 return 0u;
             }));
        Fake(kInvert, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // Recorded before the singular check, so a failed inversion is logged too.
                 invert_flags.push_back(a[2]);
                 if (singular) return 0xFFFFFFFFu;  // leaves the output as it was
                 Put(a[0], Invert(Read(a[1]), a[2]));
                 return 0u;
             }));
    }
    Matrix World(uint32_t k) { return Read(kDevice + 0xA50 + 64 * k); }
    Matrix View() { return Read(kDevice + 0x8D0); }
    Matrix Composite() { return Read(kDevice + 0x5F0); }
    void Append(std::vector<uint32_t>& to, const std::vector<uint32_t>& words) {
        to.insert(to.end(), words.begin(), words.end());
    }
};

TEST_F(TransformFlushTest, ModelViewAndCompositeAloneAre34Words) {
    // Lighting is off and SetUp cleared the need-inverse word, so no inverse is due.
    WriteWords(0x1BD7A8, {0});
    WriteWords(0x1BD810, {0});
    WriteWords(kDirtyFlags, {0x7FFFFFFF});  // only bit 0x80000000 suppresses
    CallStdcall(kTransforms, {kDevice});
    const Matrix mv = Multiply(World(0), View());
    std::vector<uint32_t> expected = Transposed(0x400480, mv);
    // Without blending the composite goes out already multiplied by the model-view. Two blocks of
    // 17 words make the 34.
    Append(expected, Transposed(0x400680, Multiply(mv, Composite())));
    EXPECT_EQ(Written(), expected);
    EXPECT_TRUE(invert_flags.empty());
}

TEST_F(TransformFlushTest, InverseFollowsLightingOrTheDeviceFlagWithTheNormalizeWordsFlag) {
    struct Case {
        uint32_t lighting, need_inverse, normalize, flag;
    };
    // Either word alone asks for the inverse, and any nonzero value counts (7 here). The flag is
    // the opposite of the normalize word: 0 gives 1, 5 gives 0.
    for (const Case& c : {Case{1, 0, 0, 1}, Case{0, 7, 5, 0}}) {
        Restart();
        invert_flags.clear();
        WriteWords(0x1BD7A8, {c.lighting});
        WriteWords(kDevice + 0x5C8, {c.need_inverse});
        WriteWords(0x1BD824, {c.normalize});
        WriteWords(0x1BD810, {0});
        CallStdcall(kTransforms, {kDevice});
        const Matrix mv = Multiply(World(0), View());
        std::vector<uint32_t> expected = Transposed(0x400480, mv);
        // The inverse goes between the model-view and the composite.
        Append(expected, First12(0x300580, Invert(mv, c.flag)));
        Append(expected, Transposed(0x400680, Multiply(mv, Composite())));
        EXPECT_EQ(Written(), expected);
        // Comparing the whole list also catches a second inversion.
        EXPECT_EQ(invert_flags, std::vector<uint32_t>{c.flag});
    }
}

// A singular model-view leaves the inverse's output untouched: twelve zero words go out,
// not what the stack held before.
TEST_F(TransformFlushTest, SingularModelViewSendsZeroInverseWords) {
    singular = true;
    WriteWords(0x1BD7A8, {1});
    WriteWords(0x1BD810, {0});
    // Marks the stack below the call, so an inverse buffer the routine had not cleared would send
    // 0xDEADBEEF instead of passing by luck on memory that was already zero.
    for (uint32_t a = kStackTop - 0x400; a < kStackTop; a += 4) WriteGuestU32(a, 0xDEADBEEF);
    CallStdcall(kTransforms, {kDevice});
    std::vector<uint32_t> words = Written();
    // 17 + 13 + 17 words. An assert, because the indexing below would run off a shorter list.
    ASSERT_EQ(words.size(), 47u);
    // Words 0 to 16 are the model-view block, so the inverse's header is word 17 and its data
    // words 18 to 29.
    EXPECT_EQ(words[17], 0x300580u);
    EXPECT_EQ(std::vector<uint32_t>(words.begin() + 18, words.begin() + 30), std::vector<uint32_t>(12, 0));
}

TEST_F(TransformFlushTest, VertexBlendingWrites137WordsWithTwoSpaceTests) {
    WriteWords(0x1BD7A8, {1});
    WriteWords(0x1BD810, {3});
    WriteWords(0x1BD824, {0});
    // Pointer and limit start equal, so the first space test already asks for service. The service
    // keeps the pointer but sets a limit the burst soon passes, so every further test would be
    // counted as well.
    SetPointers(start, start);
    on_service = [this] { SetPointers(ReadGuestU32(kDevice), start + 4); };  // room, but the limit stays passed
    // Eight marker words right after the expected end; an inverse that stored all 16 elements at
    // the tail would overwrite some.
    for (uint32_t i = 0; i < 8; ++i) WriteGuestU32(start + 4 * (137 + i), 0x5E5E0000 + i);
    CallStdcall(kTransforms, {kDevice});
    EXPECT_EQ(service_sizes.size(), 2u);
    // Nothing past the burst: each inverse sends 12 of its words.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(ReadGuestU32(start + 4 * (137 + i)), 0x5E5E0000 + i) << i;
    const Matrix mv = Multiply(World(0), View());
    std::vector<uint32_t> expected = Transposed(0x400480, mv);
    Append(expected, First12(0x300580, Invert(mv, 1)));
    // With blending on, the composite is sent by itself, not multiplied by a model-view.
    Append(expected, Transposed(0x400680, Composite()));
    for (uint32_t k = 1; k <= 3; ++k) {
        const Matrix mvk = Multiply(World(k), View());
        // Headers step by 64 per matrix: worlds 1 to 3 use 0x4004C0, 0x400500 and 0x400540, their
        // inverses 0x3005C0, 0x300600 and 0x300640.
        Append(expected, Transposed(0x4004C0 + 64 * (k - 1), mvk));
        Append(expected, First12(0x3005C0 + 64 * (k - 1), Invert(mvk, 1)));
    }
    // 17 + 13 + 17 for the first world and the composite, then 3 × (17 + 13).
    EXPECT_EQ(expected.size(), 137u);
    EXPECT_EQ(Written(), expected);
}

TEST_F(TransformFlushTest, SuppressedOrProgrammableWritesNothing) {
    WriteWords(0x1BD7A8, {1});
    // One cause at a time: the top dirty bit with ordinary shader flags, then shader flag 0x2 and
    // flag 0x10 with clean dirty bits.
    for (auto [dirty, flags] : {std::pair{0x80000000u, 0x2C00u}, std::pair{0u, 0x2u}, std::pair{0u, 0x10u}}) {
        WriteWords(kDirtyFlags, {dirty});
        WriteWords(shader + 4, {flags});
        CallStdcall(kTransforms, {kDevice});
        EXPECT_TRUE(Written().empty());
        // The routine must return before its first space test, not just before its first write.
        EXPECT_TRUE(service_sizes.empty());
    }
}

}  // namespace TW_TEST_FILE_ID
