// The normalisation cube map: each texel's direction against the face formula evaluated
// here (bit for bit, before the normalisation the fake stands in for), the packed values in
// the buffer handed to the swizzle copy, the faces in table order and the counters.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kRoutine = 0x11adc0;
constexpr uint32_t kCentre = 0x22f1d4, kBias = 0x2353f8, kFaceTable = 0x11b004;
constexpr uint32_t kCube = 0xC0BE0000, kSurfaceBase = 0x5F000000, kBitsBase = 0x7B170000;
// The face bodies in address order: +X, -X, +Y, -Y, +Z, -Z.
constexpr uint32_t kBodies[6] = {0x11aea3, 0x11aebd, 0x11aed5, 0x11aeeb, 0x11af03, 0x11af1b};
// A fabricated table: face n runs body kOrder[n].
constexpr int kOrder[6] = {4, 0, 5, 2, 1, 3};
constexpr float kC = 1.01234567f;   // a full mantissa, so a rounding at the wrong place shows

// Copies the bytes of the float, so equal words mean equal values to the last bit, sign of zero
// included.
uint32_t Bits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// Stands in for every library call the routine makes. The fakes record their arguments and hand
// out made-up pointers that carry the face number, so a surface or bit pointer used for the wrong
// face shows up.
struct CubeMapTest : GuestFixture {
    void SetUp() override {
        GuestFixture::SetUp();
        for (int f = 0; f < 6; ++f) WriteWords(kFaceTable + 4 * f, {kBodies[kOrder[f]]});
        WriteFloat(kCentre, kC);
        WriteFloat(kBias, 1234.5f);   // never reached by a sane edge
        device = AllocData(512);
        // Three different counts, so a change to the wrong counter or a swap of two is visible.
        WriteWords(device + 456, {0x10000003, 0x20000005, 0x30000007});
        Fake(0x1aefa0, Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 create_args = a;
                 // The texture pointer is written on success only, so the failure test runs with
                 // the output word left alone.
                 if (create_result == 0) WriteWords(a[5], {kCube});
                 return create_result;
             }));
        Fake(0x11000, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 news.push_back(a[0]);
                 // The buffer is remembered to check later that the same address is swizzled from
                 // and deleted. Running out of memory is shown as a null return.
                 return buffer = out_of_memory ? 0 : AllocData(a[0] + 16);
             }));
        Fake(0x11020, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) { return deletes.push_back(a[0]), 0u; }));
        Fake(0x1b0d90, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], kCube);
                 EXPECT_EQ(a[2], 0u);
                 faces.push_back(a[1]);
                 WriteWords(a[3], {kSurfaceBase + a[1]});
                 return 0u;
             }));
        // The normaliser scales by an odd factor, so the packing must see the output.
        Fake(0x1c0ec9, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], a[1]);
                 auto w = ReadWords(a[1], 3);
                 // The routine normalises in place, so the input is recorded before the loop
                 // overwrites it.
                 directions.push_back({w[0], w[1], w[2]});
                 for (int i = 0; i < 3; ++i) WriteFloat(a[0] + 4 * i, std::bit_cast<float>(w[i]) * 0.375f);
                 return 0u;
             }));
        Fake(0x11ea80, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], 0x3F800000u);
                 auto w = ReadWords(a[0], 3);
                 for (int i = 0; i < 3; ++i) EXPECT_EQ(w[i], Bits(std::bit_cast<float>(directions.back()[i]) * 0.375f));
                 // The running count makes equal directions pack to different words, so a texel
                 // stored at the wrong place in the buffer is noticed.
                 return (w[0] * 3) ^ (w[1] * 5) ^ (w[2] * 7) ^ static_cast<uint32_t>(directions.size());
             }));
        Fake(0x1b0ee0, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[2], 0u);
                 EXPECT_EQ(a[3], 0u);
                 locks.push_back(a[0]);
                 // The surface is recorded first, so face f gets bit pointer kBitsBase + f + 1.
                 // The first word, 0x999, is a pitch that must not reach the swizzle call.
                 WriteWords(a[1], {0x999, kBitsBase + static_cast<uint32_t>(locks.size())});
                 return 0u;
             }));
        Fake(0x1ded4a, Stdcall(8, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 swizzles.push_back(a);
                 // Copied during the call, since one buffer serves all six faces and the next face
                 // overwrites it.
                 swizzled.push_back(ReadWords(a[0], a[4] * a[5]));
                 return 0u;
             }));
        Fake(0x1b0b80, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) { return releases.push_back(a[0]), 0u; }));
    }
    uint32_t device = 0, buffer = 0, create_result = 0;
    bool out_of_memory = false;
    std::vector<uint32_t> create_args, news, deletes, faces, locks, releases;
    std::vector<std::array<uint32_t, 3>> directions;
    std::vector<std::vector<uint32_t>> swizzles, swizzled;
};

// The face's direction before normalisation, as the formula gives it.
std::array<uint32_t, 3> Direction(int body, uint32_t x, uint32_t y, uint32_t edge) {
    // The last texel's index, so x runs from -kC at 0 to 2 - kC at edge - 1. An edge of 1 would
    // divide 0 by 0.
    const float extent = static_cast<float>(static_cast<double>(edge - 1));
    const float v = static_cast<float>(2.0 * (static_cast<double>(y) / extent) - static_cast<double>(kC));
    // Unlike v, u stays in double until it is negated or narrowed, following the routine's own
    // rounding steps; the check is bit for bit.
    const double u = 2.0 * (static_cast<double>(x) / extent) - static_cast<double>(kC);
    const float fu = static_cast<float>(u), nu = static_cast<float>(-u);
    switch (body) {
    case 0: return {Bits(1.0f), Bits(-v), Bits(nu)};
    case 1: return {Bits(-1.0f), Bits(-v), Bits(fu)};
    case 2: return {Bits(fu), Bits(1.0f), Bits(v)};
    case 3: return {Bits(fu), Bits(-1.0f), Bits(-v)};
    case 4: return {Bits(fu), Bits(-v), Bits(1.0f)};
    default: return {Bits(nu), Bits(-v), Bits(-1.0f)};
    }
}

TEST_F(CubeMapTest, EveryTexelOfTheSixFacesFollowsTheFormulaAndIsSwizzledPerFace) {
    // 7 is not a power of two, so the size, offset and rounding rules are checked away from the
    // usual edges as well.
    for (uint32_t edge : {32u, 7u}) {
        SCOPED_TRACE(edge);
        directions.clear(), faces.clear(), swizzles.clear(), swizzled.clear(), locks.clear(), releases.clear();
        news.clear(), deletes.clear();
        // Read anew for each edge, because the second creation adds to what the first left.
        const auto counters = ReadWords(device + 456, 3);
        EXPECT_EQ(CallThiscall(kRoutine, device, {edge}), 0u);
        EXPECT_EQ(create_args, (std::vector<uint32_t>{edge, 1, 0, 7, 0, device + 304}));
        EXPECT_EQ(ReadWords(device + 304, 1)[0], kCube);
        EXPECT_EQ(news, std::vector<uint32_t>{edge * edge * 4});
        EXPECT_EQ(deletes, std::vector<uint32_t>{buffer});
        EXPECT_EQ(faces, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
        ASSERT_EQ(directions.size(), 6 * edge * edge);
        ASSERT_EQ(swizzles.size(), 6u);
        uint32_t n = 0;
        for (uint32_t f = 0; f < 6; ++f) {
            EXPECT_EQ(locks[f], kSurfaceBase + f);
            EXPECT_EQ(releases[f], kSurfaceBase + f);
            EXPECT_EQ(swizzles[f], (std::vector<uint32_t>{buffer, 0, 0, kBitsBase + f + 1, edge, edge, 0, 4}));
            for (uint32_t y = 0; y < edge; ++y)
                for (uint32_t x = 0; x < edge; ++x, ++n) {
                    // Texels run row by row within a face, and kOrder leads from the face to the
                    // body that computes it: face 0 runs body 4, +Z.
                    ASSERT_EQ(directions[n], Direction(kOrder[f], x, y, edge)) << f << " " << x << " " << y;
                    const auto& d = directions[n];
                    auto s = [&](int i) { return Bits(std::bit_cast<float>(d[i]) * 0.375f); };
                    ASSERT_EQ(swizzled[f][y * edge + x], (s(0) * 3) ^ (s(1) * 5) ^ (s(2) * 7) ^ (n + 1));
                }
        }
        // Four bytes for a texel on six faces, rounded up to whole 4096-byte pages. Edge 7 needs
        // 49 * 24 = 1176 bytes and counts as 4096; edge 32 needs exactly 24576. The first and
        // third counters grow by this, the second stays.
        const uint32_t bytes = (edge * edge * 24 + 4095) & ~4095u;
        EXPECT_EQ(ReadWords(device + 456, 3), (std::vector<uint32_t>{counters[0] + bytes, counters[1], counters[2] + bytes}));
    }
    EXPECT_EQ((32u * 32 * 24 + 4095) & ~4095u, 24576u);
}

TEST_F(CubeMapTest, TheNamedTexelsOfTheFaces) {
    ASSERT_EQ(CallThiscall(kRoutine, device, {32}), 0u);
    // Finds the face whose table entry is the wanted body, then indexes its 32 * 32 texels. Body 0
    // sits at face 1, so its first texel is direction 1024.
    const auto at = [&](int body, uint32_t x, uint32_t y) {
        int face = 0;
        while (kOrder[face] != body) ++face;
        auto w = directions[face * 1024 + y * 32 + x];
        return std::array<float, 3>{std::bit_cast<float>(w[0]), std::bit_cast<float>(w[1]), std::bit_cast<float>(w[2])};
    };
    EXPECT_EQ(at(0, 0, 0), (std::array<float, 3>{1.0f, kC, kC}));   // the corner of +X
    for (uint32_t x = 0; x < 32; ++x) {
        EXPECT_EQ(at(2, x, 0)[2], -kC);   // +Y row 0
        EXPECT_EQ(at(3, x, 0)[2], kC);    // -Y row 0
        // In the last row 2 * 31 / 31 is exactly 2, so v is 2 - kC and the face takes its
        // negative.
        EXPECT_EQ(at(0, x, 31)[1], -static_cast<float>(2.0 - kC));
    }
}

TEST_F(CubeMapTest, AFailedCreationReturnsEFailAndChangesNothing) {
    // An error code other than the expected one, to show that the routine returns its own fixed
    // failure and does not pass the library's code on.
    create_result = 0x8007000E;
    const auto counters = ReadWords(device + 456, 3);
    EXPECT_EQ(CallThiscall(kRoutine, device, {32}), 0x80004005u);
    EXPECT_TRUE(news.empty());
    EXPECT_TRUE(faces.empty());
    EXPECT_EQ(ReadWords(device + 456, 3), counters);
}

// Without memory for the texel buffer the program stops before the first texel is written.
TEST_F(CubeMapTest, NoTexelBufferStopsBeforeTheFirstTexel) {
    out_of_memory = true;
    EXPECT_DEATH(CallThiscall(kRoutine, device, {32}), "the texel buffer could not be allocated");
}

// A table entry that is none of the six bodies stops the program at the face switch's jump.
TEST_F(CubeMapTest, AnUnknownFaceBodyStopsAtTheSwitch) {
    // One byte past the +Y body. Faces 0 and 1 still run with valid entries, and the stop comes
    // when face 2 reaches the switch.
    WriteWords(kFaceTable + 4 * 2, {0x11aed6});
    EXPECT_DEATH(CallThiscall(kRoutine, device, {2}), "jump table at 0011AE9C went to unknown target 0011AED6");
}

}  // namespace TW_TEST_FILE_ID
