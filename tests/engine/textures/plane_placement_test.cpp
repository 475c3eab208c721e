// Plane texture element placement against the placement rows evaluated here on random
// parameters and slots, erasing, the three paint methods (change test, rounding,
// truncation) with their funclets and secondary entry; cell writes, the clears, the
// releases and the displacement texture's prepare.
#include <cmath>

#include "plane_warp_fixture.h"
#include "support/runtime_ftol.h"

namespace TW_TEST_FILE_ID {
using namespace proc_texture_test;

constexpr uint32_t kAdd = 0x113440, kErase = 0x1169b0, kPaint = 0x117230, kPaintAt = 0x117320,
                   kPaintDirect = 0x1173b0, kSetCells = 0x113a50, kRelease = 0x113a90, kClear = 0x113b20,
                   kClearA = 0x113c90, kClearB = 0x113d40, kDisplacementRelease = 0x113df0,
                   kDisplacementPrepare = 0x119330;
// A type reaches its handler in two steps: byte type - 1 of kPlaceIndex gives a slot, and that
// word of kPlaceTargets gives the address. The ten words end where the bytes begin (0x1136c4 + 40
// = 0x1136ec), so an eleventh target word would overwrite the index bytes of the first types.
constexpr uint32_t kPlaceIndex = 0x1136ec, kPlaceTargets = 0x1136c4;
// Three words in a row, in the order pressed, y, x. The tests rely on this when they read two or
// three words from the lower address, so an expected list starts with the press bit or with y.
constexpr uint32_t kLastX = 0x4495fc, kLastY = 0x4495f8, kLastPressed = 0x4495f4;

// Ascending addresses; the position in this list is the handler number that TargetOfType returns
// and that ModelPlacement switches on. Reordering the list would change which row is expected of
// which address.
constexpr uint32_t kTargets[10] = {0x1134d9, 0x113519, 0x113544, 0x113563, 0x11359b,
                                   0x1135ba, 0x113631, 0x11365b, 0x113696, 0x1136bf};
// A fabricated order: slot j holds target (3j + 1) mod 10; type t (1 .. 19) selects slot (7t + 2) mod 10.
uint32_t TargetOfType(uint32_t t) { return (3 * ((7 * t + 2) % 10) + 1) % 10; }
// Finds the lowest type that leads to handler h. 7 and 10 share no factor, so types 1 to 10
// already reach the ten slots: handler 5 gives type 8, handler 6 gives type 9. Zero can stand for
// no match because type 0 has no handler.
uint8_t TypeOfTarget(uint32_t h) {
    for (uint32_t t = 1; t <= 19; ++t)
        if (TargetOfType(t) == h) return static_cast<uint8_t>(t);
    return 0;
}

// The inputs of one placement, which Params copies into the texture. What a means depends on the
// handler: a factor of the frame count, a rotation speed with its direction, or a plain byte to
// store.
struct PlacementParams {
    uint32_t frame;
    uint8_t type, a, b, length, value;
};
// The new element's bytes from the slot's old bytes, as the placement rows give them.
std::vector<uint8_t> ModelPlacement(std::vector<uint8_t> e, const PlacementParams& p, uint32_t x, uint32_t y,
                                    RandomModel& random) {
    // Positions are stored at half scale, as the planes have half the texture's width and height:
    // texel (63, 31) becomes (31, 15). An even texel and the odd one after it share a stored
    // position.
    e[3] = static_cast<uint8_t>(static_cast<int32_t>(y) >> 1);
    e[2] = static_cast<uint8_t>(static_cast<int32_t>(x) >> 1);
    e[0] = p.type;
    // Type 0 and the types from 20 up have no handler, yet the element still gets its type and
    // position. Bytes 1 and 4 to 7 then keep what the slot held before, which is why the model
    // starts from the old bytes and not from zeros.
    if (p.type < 1 || p.type > 19) return e;
    // The sum is cut to a byte. With frame 0x2345, a 2 and b 0x9d it is 0x45 * 2 + 0x9d = 0x127,
    // so the phase is 0x27.
    const uint8_t phase = static_cast<uint8_t>((p.frame & 255) * p.a + p.b);
    switch (TargetOfType(p.type)) {
        case 0: e[1] = phase, e[4] = e[5] = e[6] = 0, e[7] = p.a; break;
        case 1: e[1] = phase, e[7] = p.a; break;
        case 2: case 4: e[1] = p.value, e[7] = p.length; break;
        case 3: e[1] = phase, e[6] = p.a, e[7] = p.length; break;
        case 5: case 6: {
            e[1] = p.value;
            e[4] = 0;
            uint32_t v = p.a;
            // The upper half of a means the reverse direction: the stored type becomes 64 or 65
            // and the speed is mirrored, so 128 acts as 127 and 255 as 0. The comma puts both
            // assignments under the if. Afterwards v is at most 127, which keeps the divisor below
            // at 1 or more.
            if (v >= 128) e[0] = TargetOfType(p.type) == 5 ? 64 : 65, v = 255 - v;
            const uint32_t q = 65535 / (128 - v);
            e[7] = (q >> 8) & 255;
            e[6] = q & 255;
            // The start angle is the high byte of a 16-bit position that has advanced by q in each
            // frame so far, with b added to that high byte. Frame 0x2345 with q 511 and b 0x9d
            // gives (4613819 + 40192) >> 8 = 18179, stored as 3. Unlike the phase, this uses the
            // whole frame count.
            e[5] = static_cast<uint8_t>((static_cast<uint32_t>(p.frame * q) + p.b * 256u) >> 8);
            break;
        }
        case 7: e[1] = p.value, e[4] = phase, e[7] = p.a >> 2; break;
        // The one row that takes a random number. The model must draw here exactly once and
        // nowhere else, or its state drifts from the guest's and MatchesGuest fails in that round.
        case 8: e[1] = p.value, e[4] = random.Next() & 255, e[7] = p.a >> 2; break;
        default: break;
    }
    return e;
}

// Puts a made-up type table and recording fakes under the placement routines, so a test sees the
// stored element bytes, the values sent to truncation and the calls into the texture base.
struct PlacementTest : PlaneWarpFixture {
    void SetUp() override {
        PlaneWarpFixture::SetUp();
        std::vector<uint8_t> index(19);
        for (uint32_t t = 1; t <= 19; ++t) index[t - 1] = static_cast<uint8_t>((7 * t + 2) % 10);
        Put(kPlaceIndex, index);
        // The same two permutations as in TargetOfType, here written into guest memory. Changing
        // one side alone makes the model expect another handler than the one the guest jumps to.
        for (uint32_t j = 0; j < 10; ++j) WriteGuestU32(kPlaceTargets + 4 * j, kTargets[(3 * j + 1) % 10]);
        // Keeps the value as it was before truncation, so a test can tell a routine that truncates
        // through this helper from one that rounds by itself.
        Fake(0x18e9bc, [this](GuestContext* c) { truncated.push_back(RuntimeFtol(c)); });
        Fake(0x10a710, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 base_calls.push_back({c->ecx, 0x10a710, a[0], {}});
                 return 0u;
             }));
        // Notes the plane pointer as it stands when the base release runs; this routine takes no
        // argument that could fill the word.
        Fake(0x1098a0, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 base_calls.push_back({c->ecx, 0x1098a0, ReadGuestU32(c->ecx + 2292), {}});
                 return 0u;
             }));
        Fake(0x10b6c0, Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 base_calls.push_back({c->ecx, 0x10b6c0, 0, a});
                 return 0u;
             }));
        // The two planes together take 64 * 32 / 2 = 1024 bytes. The 16 bytes beyond them let the
        // clear test notice a fill that runs too far.
        t = MakeTexture(64, 32, 6, 5, 4880, 1040);
        WriteGuestU32(t.self + 240, 0);
    }
    void Params(const PlacementParams& p) {
        WriteGuestU32(t.self + 220, p.frame);
        WriteGuestU8(t.self + 228, p.type);
        WriteGuestU8(t.self + 230, p.a);
        WriteGuestU8(t.self + 231, p.b);
        WriteGuestU8(t.self + 235, p.length);
        WriteGuestU8(t.self + 236, p.value);
    }
    uint32_t Count() { return ReadGuestU32(t.self + 240); }
    std::vector<uint8_t> Element(uint32_t i) { return Bytes(t.self + 244 + 8 * i, 8); }
    // One call into the texture base. The word is the flags for 0x10a710 and the plane pointer for
    // 0x1098a0; args is filled for 0x10b6c0 alone, where word stays 0.
    struct BaseCall {
        uint32_t self, routine, word;
        std::vector<uint32_t> args;
    };
    TextureRecord t;
    std::vector<double> truncated;
    std::vector<BaseCall> base_calls;
};

TEST_F(PlacementTest, PlacementFollowsTheRowsOnRandomParametersAndSlots) {
    std::mt19937 rng(0x113440);
    RandomModel random;
    random.Seed(rng, 0x84);
    for (int round = 0; round < 3000; ++round) {
        // The slot may be any from 0 to 255, the last one the list can hold, so the address of the
        // new element is tested over the whole list.
        const uint32_t n = rng() % 256;
        WriteGuestU32(t.self + 240, n);
        std::vector<uint8_t> old(8);
        for (auto& b : old) b = static_cast<uint8_t>(rng());
        Put(t.self + 244 + 8 * n, old);
        // Three rounds in four take a type from 0 to 20, which covers the handlers and the first
        // type on either side of them; the rest take a random byte, mostly a type without a
        // handler.
        const uint8_t type = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 21);
        const PlacementParams p{static_cast<uint32_t>(rng()), type, static_cast<uint8_t>(rng()),
                                static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
        Params(p);
        const uint32_t x = rng() % 64, y = rng() % 32;
        const uint8_t counter = static_cast<uint8_t>(rng());
        WriteGuestU8(t.self + 224, counter);
        CallThiscall(kAdd, t.self, {x, y});
        ASSERT_EQ(Element(n), ModelPlacement(old, p, x, y, random)) << round << " type " << int(type);
        ASSERT_EQ(Count(), n + 1);
        // The counter is a single byte and wraps from 255 to 0, hence the cast on the expected
        // value.
        ASSERT_EQ(ReadGuestU8(t.self + 224), static_cast<uint8_t>(counter + 1));
        ASSERT_TRUE(random.MatchesGuest()) << round;
    }
}

TEST_F(PlacementTest, PositionsOutsideAndAFullListAreRefused) {
    Params({0, 0, 0, 0, 0, 0});
    struct Row {
        uint32_t x, y;
        bool placed;
    };
    // The first row is the last texel inside 64 x 32. The others leave the texture by one step on
    // one side each, with 0xFFFFFFFF standing for -1.
    const Row rows[] = {{63, 31, true}, {64, 0, false}, {0xFFFFFFFF, 0, false}, {0, 32, false}, {0, 0xFFFFFFFF, false}};
    for (const Row& row : rows) {
        WriteGuestU32(t.self + 240, 0);
        WriteGuestU8(t.self + 224, 7);
        CallThiscall(kAdd, t.self, {row.x, row.y});
        EXPECT_EQ(Count(), row.placed ? 1u : 0u) << row.x << "," << row.y;
        EXPECT_EQ(ReadGuestU8(t.self + 224), row.placed ? 8u : 7u);
        if (row.placed) {
            EXPECT_EQ(ReadGuestU8(t.self + 244 + 2), 31u);
            EXPECT_EQ(ReadGuestU8(t.self + 244 + 3), 15u);
        }
    }
    // The list holds 256 elements of 8 bytes from offset 244, so it ends at 244 + 2048 = 2292,
    // where the plane pointer lies. One element more would overwrite that pointer.
    WriteGuestU32(t.self + 240, 255);
    CallThiscall(kAdd, t.self, {2, 2});
    EXPECT_EQ(Count(), 256u);
    CallThiscall(kAdd, t.self, {4, 4});  // the 257th
    EXPECT_EQ(Count(), 256u);
    EXPECT_EQ(ReadGuestU8(t.self + 244 + 8 * 255 + 2), 1u);
    // Radius 0 still removes an element whose doubled position is the point itself: stored (1, 1)
    // is texel (2, 2). The slot is then free again, and the next placement must land in it.
    CallThiscall(kErase, t.self, {2, 2, 0});  // removes the 256th (at (1, 1))
    EXPECT_EQ(Count(), 255u);
    CallThiscall(kAdd, t.self, {4, 4});
    EXPECT_EQ(Count(), 256u);
    EXPECT_EQ(ReadGuestU8(t.self + 244 + 8 * 255 + 2), 2u);
}

// A placement handler that is none of the ten stops the program, naming the switch.
TEST_F(PlacementTest, AnUnknownPlacementHandlerIsFatal) {
    // Type 19 selects slot 135 mod 10 = 5. The address put there is one byte past the first
    // handler, so a range check alone would not notice it.
    Params({0, 19, 0, 0, 0, 0});
    WriteGuestU32(kPlaceTargets + 4 * ((7 * 19 + 2) % 10), 0x1134da);
    EXPECT_DEATH(CallThiscall(kAdd, t.self, {4, 4}), "jump table at 001134D2 went to unknown target 001134DA");
}

TEST_F(PlacementTest, RotationIncrements) {
    struct Row {
        uint8_t a;
        bool reversed;
        uint32_t increment;
    };
    // Both ends of each direction: a 0 and 255 give the slowest step, 65535 / 128 = 511, and 127
    // and 128 the fastest, 65535 / 1.
    const Row rows[] = {{0, false, 511}, {127, false, 65535}, {128, true, 65535}, {255, true, 511}};
    for (uint32_t target : {5u, 6u}) {
        for (const Row& row : rows) {
            WriteGuestU32(t.self + 240, 0);
            Params({0x2345, TypeOfTarget(target), row.a, 0x9d, 0, 0x41});
            CallThiscall(kAdd, t.self, {10, 12});
            const std::vector<uint8_t> e = Element(0);
            EXPECT_EQ(e[0], row.reversed ? (target == 5 ? 64 : 65) : TypeOfTarget(target)) << int(row.a);
            EXPECT_EQ(e[7] * 256u + e[6], row.increment) << int(row.a);
            EXPECT_EQ(e[5], static_cast<uint8_t>((0x2345u * row.increment + 0x9d00u) >> 8));
            EXPECT_EQ(e[1], 0x41);
            EXPECT_EQ(e[4], 0);
        }
    }
}

TEST_F(PlacementTest, EraseRemovesWithinTheRadiusAndMovesTheLastIn) {
    // Stored (3, 8) is texel (6, 16): distance 10 from (10, 10); (12, 5) is 14 away.
    WriteGuestU32(t.self + 240, 3);
    // Elements 0 and 2 share a position and differ in their other bytes, so the result shows which
    // one survived. The distances add both axes: 4 + 6 = 10 for them and 14 + 0 for element 1.
    Put(t.self + 244, {1, 0xa1, 3, 8, 0, 0, 0, 0xa7, 2, 0xb1, 12, 5, 0, 0, 0, 0xb7, 3, 0xc1, 3, 8, 0, 0, 0, 0xc7});
    CallThiscall(kErase, t.self, {10, 10, 12});
    // Element 0 matches: the last (also matching) moves in and is not tested again; element 1 stays.
    EXPECT_EQ(Count(), 2u);
    EXPECT_EQ(Element(0), (std::vector<uint8_t>{3, 0xc1, 3, 8, 0, 0, 0, 0xc7}));
    EXPECT_EQ(Element(1), (std::vector<uint8_t>{2, 0xb1, 12, 5, 0, 0, 0, 0xb7}));
    // A matching last element is copied onto itself.
    WriteGuestU32(t.self + 240, 2);
    Put(t.self + 244, {2, 0xb1, 12, 5, 0, 0, 0, 0xb7, 3, 0xc1, 3, 8, 0, 0, 0, 0xc7});
    CallThiscall(kErase, t.self, {10, 10, 12});
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(Element(0)[0], 2u);
    // Radius 13 against 14: kept; 14: removed. An empty list is left alone.
    CallThiscall(kErase, t.self, {10, 10, 13});
    EXPECT_EQ(Count(), 1u);
    CallThiscall(kErase, t.self, {10, 10, 14});
    EXPECT_EQ(Count(), 0u);
    CallThiscall(kErase, t.self, {10, 10, 0x7FFFFFFF});
    EXPECT_EQ(Count(), 0u);
}

TEST_F(PlacementTest, PaintPlacesOncePerPressOrMoveAndErasesWithBitOne) {
    Params({0, 20, 0, 0, 0, 0});
    // Values that no step below uses, so the first step counts as a move whatever an earlier call
    // left behind.
    WriteWords(kLastPressed, {0x5a5a});
    WriteWords(kLastY, {0x6b6b});
    WriteWords(kLastX, {0x7c7c});
    struct Step {
        uint32_t x, y, flags, count;
    };
    // The sixth step places again at an unchanged position because the fifth released the button.
    // The seventh erases and places nothing: four matching elements drop to two, as the last one
    // moves into slot 0 and then into slot 1 without being tested. The eighth is too far away to
    // erase.
    const Step steps[] = {{10, 10, 1, 1}, {10, 10, 1, 1}, {11, 10, 1, 2}, {11, 11, 1, 3}, {11, 11, 0, 3},
                          {11, 11, 1, 4}, {11, 11, 3, 2}, {30, 30, 2, 2}};
    for (const Step& s : steps) {
        CallThiscall(kPaint, t.self, {s.x, s.y, s.flags});
        EXPECT_EQ(Count(), s.count) << s.x << "," << s.y << " " << s.flags;
        EXPECT_EQ(ReadWords(kLastPressed, 3), (std::vector<uint32_t>{s.flags & 1, s.y, s.x}));
    }
    // Types 8 .. 15 and 17 never place through paint, but through paint_direct.
    for (uint8_t type : {7, 8, 9, 15, 16, 17, 18}) {
        WriteGuestU32(t.self + 240, 0);
        WriteGuestU8(t.self + 228, type);
        // The x position changes with the type, so each call is a move and a count of 0 can come
        // only from the type.
        CallThiscall(kPaint, t.self, {40u + type, 3, 1});
        const bool allowed = !((type >= 8 && type <= 15) || type == 17);
        EXPECT_EQ(Count(), allowed ? 1u : 0u) << int(type);
    }
    WriteGuestU32(t.self + 240, 0);
    WriteGuestU8(t.self + 228, 9);
    CallThiscall(kPaintDirect, t.self, {1, FloatBits(20.0f), FloatBits(20.0f)});
    EXPECT_EQ(Count(), 1u);
}

TEST_F(PlacementTest, PaintAtRoundsAndPaintDirectTruncates) {
    Params({0, 0, 0, 0, 0, 0});
    struct Row {
        uint32_t routine;
        float x, y;
        uint32_t ex, ey;
    };
    // Halves round to the even neighbour: 2.5 gives 2, but 7.5 gives 8 and 3.5 gives 4. Truncation
    // goes toward zero, so -0.5 becomes 0 and is still inside the texture.
    const Row rows[] = {{kPaintAt, 2.5f, 7.5f, 2, 8}, {kPaintAt, 3.5f, 6.49f, 4, 6},
                        {kPaintDirect, 2.9f, 7.9f, 2, 7}, {kPaintDirect, -0.5f, 0.99f, 0, 0}};
    for (const Row& row : rows) {
        WriteGuestU32(t.self + 240, 0);
        WriteWords(kLastPressed, {0});
        truncated.clear();
        CallThiscall(row.routine, t.self, {1, FloatBits(row.x), FloatBits(row.y)});
        ASSERT_EQ(Count(), 1u) << row.x;
        EXPECT_EQ(ReadGuestU8(t.self + 244 + 2), row.ex >> 1) << row.x;
        EXPECT_EQ(ReadGuestU8(t.self + 244 + 3), row.ey >> 1) << row.y;
        if (row.routine == kPaintAt) {
            // The stored element has lost the lowest bit, so 2 and 3 look alike there; the
            // remembered position is what shows that 2.5 became 2.
            EXPECT_EQ(ReadWords(kLastY, 2), (std::vector<uint32_t>{row.ey, row.ex}));
            EXPECT_TRUE(truncated.empty());
        } else {
            EXPECT_EQ(truncated, (std::vector<double>{row.x, row.y}));
        }
    }
    // Erasing through paint_direct: bit 1 alone, radius 12 round the truncated position.
    WriteGuestU32(t.self + 240, 1);
    Put(t.self + 244, {0, 0, 3, 8, 0, 0, 0, 0});
    CallThiscall(kPaintDirect, t.self, {2, FloatBits(10.7f), FloatBits(10.2f)});
    EXPECT_EQ(Count(), 0u);
    // Out of range: x87 gives 0x80000000, which is refused.
    WriteGuestU32(t.self + 240, 0);
    CallThiscall(kPaintAt, t.self, {1, FloatBits(3e9f), FloatBits(1.0f)});
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(ReadWords(kLastX, 1)[0], 0x80000000u);
}

TEST_F(PlacementTest, PaintAtsSecondaryEntryPaintsTheFramesPosition) {
    Params({0, 0, 0, 0, 0, 0});
    WriteWords(kLastPressed, {0});
    // Position 99 lies outside the texture. If the entry took the arguments instead of the frame's
    // two words, the placement would be refused and the count would stay 0.
    PrepareCall({1, FloatBits(99.0f), FloatBits(99.0f)});
    const uint32_t entry_esp = ctx.esp, chain = ReadGuestU32(kpcr);
    guest::GuardFrameEnter(&ctx, 0x1a4230, 20);
    guest::SetTryState(&ctx, 0);
    WriteGuestU32(ctx.ebp - 0x1c, 14);  // x
    WriteGuestU32(ctx.ebp - 0x20, 22);  // y
    ctx.esi = t.self;
    ctx.ecx = 0xC0C0C0C0;
    ctx.eax = 0xA0A0A0A0;
    LookupGuestFunction(0x11735d)(&ctx);
    // The entry has to leave as the whole routine does: the return address and three arguments
    // popped, 16 bytes, and the exception chain back at its old head.
    EXPECT_EQ(ctx.esp, entry_esp + 16);
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
    ASSERT_EQ(Count(), 1u);
    EXPECT_EQ(Element(0)[2], 7u);
    EXPECT_EQ(Element(0)[3], 11u);
}

TEST_F(PlacementTest, PaintFunclets) {
    const uint32_t frame = kStackTop - 0x100;
    for (auto [entry, name] : {std::pair{0x1172ecu, 0x254d98u}, {0x11737eu, 0x254dccu}, {0x117421u, 0x254e08u}}) {
        WriteGuestU32(frame - 24, 0x00CA7C41);
        // The first entry copies the caught text from frame - 24 to frame - 20 and throws that
        // copy. Its return address is the second entry, which adds the text with the routine's
        // name to the history.
        const GuestThrowReachedHost r = EnterUntilThrow(entry, frame, frame - 0x200);
        EXPECT_EQ(r.object, frame - 20) << std::hex << entry;
        EXPECT_EQ(ReadGuestU32(frame - 20), 0x00CA7C41u);
        EXPECT_EQ(r.return_address, entry + 0x14);
        history.clear();
        EnterUntilThrow(entry + 0x14, frame, frame - 0x200);
        ExpectLines(history, {{0x229994, name}});
    }
}

TEST_F(PlacementTest, SetCellsWritesTheTruncatedValueTwice) {
    std::vector<uint8_t> want = Bytes(t.planes, 1024);   // the other cells stay
    CallThiscall(kSetCells, t.self, {3, 2, FloatBits(200.9f)});
    // Cell (3, 2) is 3 + 2 * 64 = 131, and the second write lands 64 bytes on, at 195. Both come
    // from one truncation, as the count below requires.
    want[131] = want[195] = 200;
    EXPECT_EQ(Bytes(t.planes, 1024), want);
    ASSERT_EQ(truncated.size(), 1u);
    EXPECT_EQ(truncated[0], static_cast<double>(200.9f));
}

TEST_F(PlacementTest, ClearsFillThePlanesAndEmptyTheList) {
    struct Row {
        uint32_t routine, flags;
        bool filled, emptied;
        uint32_t base_clears;
    };
    // Bit 1 fills the planes with 128 and bit 0 empties the list. The higher bits in 0x102 and
    // 0x201 change neither, but the base clear still receives the flags whole, and it runs even
    // for 0.
    const Row rows[] = {{kClear, 3, true, true, 1},      {kClearA, 3, true, true, 1}, {kClearB, 3, true, true, 1},
                        {kClear, 0, false, false, 1},    {kClear, 0x102, true, false, 1},
                        {kClearB, 1, false, true, 1},    {kClear, 0x201, false, true, 1}};
    for (const Row& row : rows) {
        std::vector<uint8_t> planes(1024 + 16, 0x33);
        Put(t.planes, planes);
        WriteGuestU32(t.self + 240, 77);
        base_calls.clear();
        CallThiscall(row.routine, t.self, {row.flags});
        std::vector<uint8_t> want = planes;
        if (row.filled) std::fill(want.begin(), want.begin() + 1024, 128);
        EXPECT_EQ(Bytes(t.planes, 1040), want) << std::hex << row.routine << " " << row.flags;
        EXPECT_EQ(Count(), row.emptied ? 0u : 77u);
        ASSERT_EQ(base_calls.size(), row.base_clears);
        EXPECT_EQ(base_calls[0].routine, 0x10a710u);
        EXPECT_EQ(base_calls[0].word, row.flags);
    }
    // Without planes the fill is skipped (nothing lands at guest address 0); the list is still emptied.
    WriteGuestU32(t.self + 2292, 0);
    const std::vector<uint8_t> low = Bytes(0, 1024);
    for (uint32_t routine : {kClear, kClearA, kClearB}) {
        WriteGuestU32(t.self + 240, 77);
        CallThiscall(routine, t.self, {3});
        EXPECT_EQ(Count(), 0u) << std::hex << routine;
        EXPECT_EQ(Bytes(0, 1024), low) << std::hex << routine;
    }
}

TEST_F(PlacementTest, ReleasesFreeWhatTheTextureOwns) {
    const uint32_t image = AllocData(16);
    WriteGuestU32(t.self + 4876, image);
    // The two blocks are entered by hand as allocated, and the call list is emptied afterwards, so
    // what follows counts the releases alone: the image first, then the planes.
    heap_blocks[image] = 16;
    heap_blocks[t.planes] = 1040;
    allocator_calls.clear();
    CallThiscall(kDisplacementRelease, t.self);
    ASSERT_EQ(allocator_calls.size(), 2u);
    EXPECT_EQ(allocator_calls[0].slot, 2);
    EXPECT_EQ(allocator_calls[0].block, image);
    EXPECT_EQ(allocator_calls[1].block, t.planes);
    ASSERT_EQ(base_calls.size(), 1u);
    EXPECT_EQ(base_calls[0].routine, 0x1098a0u);
    // Never allocated: only the base release.
    WriteGuestU32(t.self + 4876, 0);
    WriteGuestU32(t.self + 2292, 0);
    allocator_calls.clear();
    base_calls.clear();
    CallThiscall(kDisplacementRelease, t.self);
    CallThiscall(kRelease, t.self);
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_EQ(base_calls.size(), 2u);
}

TEST_F(PlacementTest, TheDisplacementPrepareRunsTheSourceFirst) {
    const TextureRecord source = MakeTexture(8, 8, 3, 3, 4880);
    const uint32_t record = AllocData(160);
    // Another texture, none, and the texture itself: only the first is prepared, while the base
    // call is made in all three cases.
    for (uint32_t s : {source.self, 0u, t.self}) {
        WriteGuestU32(t.self + 4868, s);
        prepares.clear();
        base_calls.clear();
        CallThiscall(kDisplacementPrepare, t.self, {record, 0x3FF3C0CA, 0x428A1F42, 0xA5, 0xB6});
        if (s == source.self) {
            ASSERT_EQ(prepares.size(), 2u);
            EXPECT_EQ(prepares[0].args, (std::vector<uint32_t>{0x3FF3C0CA, 0x428A1F42, 0, 0}));
            EXPECT_EQ(prepares[0].return_address, 0x11936au);
            EXPECT_EQ(prepares[1].scratch, prepares[0].scratch);
            EXPECT_NE(prepares[0].scratch, record);
        } else {
            EXPECT_TRUE(prepares.empty());
        }
        ASSERT_EQ(base_calls.size(), 1u);
        EXPECT_EQ(base_calls[0].self, t.self);
        // The base gets the caller's record and last argument unchanged, but 0 in place of 0xA5.
        EXPECT_EQ(base_calls[0].args, (std::vector<uint32_t>{record, 0x3FF3C0CA, 0x428A1F42, 0, 0xB6}));
    }
}
}  // namespace TW_TEST_FILE_ID

namespace TW_TEST_FILE_ID {
// The clears and releases run under host guards with their name records: an exception
// passing from the texture base's step gains the names, innermost first.
TEST_F(PlacementTest, TheGuardedRoutinesNameThemselves) {
    bool pass = false;
    auto passing = [&](uint32_t address, uint32_t pop) {
        Fake(address, [&, pop](GuestContext* c) {
            // The flag is cleared before the exception passes, so one base call per row raises it.
            // The fake then pops the return address and its arguments itself: 4 + 4 bytes for the
            // clear, 4 for the release.
            if (pass) pass = false, PassHostGuards(c);
            c->esp += 4 + pop;
        });
    };
    passing(0x10a710, 4);
    passing(0x1098a0, 0);
    struct Row {
        uint32_t routine;
        std::vector<uint32_t> args;
        std::vector<uint32_t> names;
    };
    // The variants go through the plain clear or release, whose name comes first because it is the
    // inner guard; their own name follows.
    const Row rows[] = {{kClear, {2}, {0x254b30}},
                        {kClearA, {2}, {0x254b30, 0x254b78}},
                        {kClearB, {2}, {0x254b30, 0x254ba0}},
                        {kRelease, {}, {0x254b00}},
                        {kDisplacementRelease, {}, {0x254b00, 0x254bc8}}};
    WriteGuestU32(t.self + 2292, 0);
    for (const Row& row : rows) {
        history.clear();
        pass = true;
        if (row.args.empty()) {
            CallThiscall(row.routine, t.self);
        } else {
            CallThiscall(row.routine, t.self, {row.args[0]});
        }
        // A routine that never reached the base would leave the flag set and disturb the next row.
        pass = false;
        std::vector<std::vector<uint32_t>> want;
        for (uint32_t name : row.names) want.push_back({0x229994, name});
        ExpectLines(history, want);
    }
}
}  // namespace TW_TEST_FILE_ID
