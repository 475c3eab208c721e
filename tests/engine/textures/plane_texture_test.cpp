// The plane textures' frame update: the element pass against the handler rows evaluated
// here on random elements, planes and sequences (both planes, the elements and the draws
// compared), the edge rows of the handlers, the conversion call, the two per-frame
// methods' gates and the source displacement.
#include <algorithm>

#include "plane_warp_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace proc_texture_test;

constexpr uint32_t kUpdate = 0x112b80, kRender = 0x116550, kDisplace = 0x1165a0, kTick = 0x117570,
                   kDisplacementTick = 0x1177f0;
// The 23 target words end where the index bytes begin (0x113394 + 92 = 0x1133f0). The index has
// one byte for each type from 0 to 65.
constexpr uint32_t kIndexTable = 0x1133f0, kTargetTable = 0x113394, kConversion = 0x17ced0;

// The 23 handlers in ascending address order.
constexpr uint32_t kTargets[23] = {0x112c29, 0x112c36, 0x112c54, 0x112c78, 0x112c9a, 0x112cef, 0x112d08, 0x112d7c,
                                   0x112df1, 0x112e5a, 0x112ed1, 0x112f26, 0x112f7c, 0x112fea, 0x113045, 0x1130ba,
                                   0x11312a, 0x1131aa, 0x113215, 0x1132b1, 0x113323, 0x113343, 0x11336d};
// A fabricated order: table slot j holds handler (5j + 2) mod 23; type t selects slot (7t + 3) mod 23.
uint32_t SlotOfType(uint32_t t) { return (7 * t + 3) % 23; }
// 5 and 23 share no factor, so the 23 slots hold 23 different handlers. Type 7 selects slot 52 mod
// 23 = 6, which holds handler 32 mod 23 = 9.
uint32_t HandlerOfSlot(uint32_t j) { return (5 * j + 2) % 23; }
// Number 23 is one past the last handler and means that nothing is drawn; the model's switch drops
// it through its default.
uint32_t HandlerOfType(uint32_t t) { return t > 65 ? 23 : HandlerOfSlot(SlotOfType(t)); }
// Returns the lowest type for a handler, for example 12 for handler 0. The 0xFF for no match is
// itself a type above 65, so a test that failed to check it would run an element that draws
// nothing.
uint8_t TypeOfHandler(uint32_t h) {
    for (uint32_t t = 0; t <= 65; ++t)
        if (HandlerOfType(t) == h) return static_cast<uint8_t>(t);
    return 0xFF;
}

// The pass as the handler rows state it, over host copies of the elements and the planes.
struct PlanePassModel {
    // The masks are size - 1, so both sizes must be powers of two, and the shift must be the
    // logarithm of usize, because a row of the planes is usize bytes long.
    uint32_t usize, vsize, shift, u_mask, v_mask;
    // Both planes share one array. A row of usize bytes holds a row of plane 0 and then the same
    // row of plane 1, so at width 64 the cell (3, 2) is byte 131 in plane 0 and 163 in plane 1.
    std::vector<uint8_t> planes, elements;
    // The table and the random state below are borrowed and must outlive the model. The random
    // state moves on with each draw, so two models sharing it would disturb each other.
    const std::vector<uint8_t>* sine;
    RandomModel* random;
    uint32_t frame = 0, count = 0;

    // The index wraps at 256, which lets callers add a quarter turn of 64 without a check: 250 +
    // 64 reads entry 58.
    uint8_t T(uint32_t i) const { return (*sine)[i & 255]; }
    void Pass() {
        ++frame;
        // Masks of the half-size planes: a 64 x 32 texture gives 31 and 15.
        const uint8_t hu = static_cast<uint8_t>(static_cast<int32_t>(u_mask) >> 1);
        const uint8_t hv = static_cast<uint8_t>(static_cast<int32_t>(v_mask) >> 1);
        const uint32_t half = usize / 2;
        // The checked access makes a write past the end of the planes throw in the model instead
        // of changing host memory unnoticed.
        auto q0 = [&](uint32_t k, uint8_t v) { planes.at(k) = v; };
        auto q1 = [&](uint32_t k, uint8_t v) { planes.at(half + k) = v; };
        auto both = [&](uint32_t k, uint8_t v) { q0(k, v), q1(k, v); };
        auto pos = [&](uint32_t a, uint32_t b) { return (a & hu) + ((b & hv) << shift); };
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t* e = &elements[8 * i];
            // Taken before the handler runs. The walker changes its position bytes but marks the
            // cell it stood on, so idx must not be worked out again afterwards.
            const uint32_t x = e[2], y = e[3], idx = x + (y << shift);
            const uint32_t h = HandlerOfType(e[0]);
            auto draw = [&] { return random->Next() & 0xFF; };
            auto line = [&](int kind, uint8_t v) {
                // Half the length byte plus one cell, so 0 and 1 both draw one cell and 7 draws
                // four.
                for (uint32_t k = 0; k < (e[7] >> 1) + 1u; ++k) {
                    if (kind == 0) both(((x + k) & hu) + (y << shift), v);
                    if (kind == 1) both(x + (((y + k) & hv) << shift), v);
                    // x - k may pass below zero; the unsigned value then wraps and the mask brings
                    // it to the right edge: 1 - 2 becomes 31 in a plane 32 wide.
                    if (kind == 2) both(pos(x - k, y + k), v);
                    if (kind == 3) both(pos(x + k, y + k), v);
                }
            };
            auto circle = [&](bool forward, int m) {
                uint32_t w = e[4] + 256 * e[5];
                const uint32_t d = e[6] + 256 * e[7];
                // Bytes 4 and 5 form a 16-bit angle, low byte first, and bytes 6 and 7 its step.
                // Going back adds 65536 - d, so the sum never drops below zero: 0x2011 with step
                // 0x100 becomes 0x1F11.
                w = (forward ? w + d : w + 65536 - d) % 65536;
                e[4] = w & 255;
                e[5] = w >> 8;
                // The high byte of the angle looks up both offsets, the second one 64 entries on.
                // Shift 4 keeps an offset within 15 and shift 3 within 31, and the masks wrap it
                // round the plane edges.
                both(((x + (T(e[5]) >> m)) & hu) + (((y + (T(e[5] + 64) >> m)) & hv) << shift), e[1]);
            };
            switch (h) {
                case 0: both(idx, e[7]); break;
                case 1: e[1] += e[7], both(idx, T(e[1])); break;
                case 2: e[1] += e[7], both(idx, std::max<uint8_t>(T(e[1]), 128)); break;
                // Halves the table value and lifts it, so the result lies between 64 (from 0) and
                // 191 (from 255).
                case 3: e[1] += e[7], both(idx, (T(e[1]) >> 1) + 64); break;
                case 4: {
                    // The draws are separate statements because their order decides which one adds
                    // and which one subtracts; inside one expression C++ would not fix that order.
                    // Each axis moves by -3 to 3 and wraps: 0 - 3 becomes 29 in a plane 32 wide.
                    const uint32_t r1 = draw(), r2 = draw();
                    e[2] = (x + (r1 & 3) - (r2 & 3)) & hu;
                    const uint32_t r3 = draw(), r4 = draw();
                    e[3] = (y + (r3 & 3) - (r4 & 3)) & hv;
                    q0(idx, 185), q1(idx, 71);
                    break;
                }
                // Two draws, plane 0 first. Taking one draw for both planes would put the sequence
                // out of step with the guest.
                case 5: q0(idx, draw()), q1(idx, draw()); break;
                case 6: circle(true, 4); break;
                case 7: circle(false, 4); break;
                case 8: circle(true, 3); break;
                case 9: circle(false, 3); break;
                case 10: case 11: case 12: case 13: line(h - 10, e[1]); break;
                case 14: case 15: case 16: case 17: e[1] += e[6], line(h - 14, T(e[1])); break;
                case 18:
                    // The side is half the length byte, rounded down and without the extra cell of
                    // the lines, so a length of 1 draws nothing and 3 draws one cell.
                    for (uint32_t j = 0; j < e[7] / 2u; ++j)
                        for (uint32_t c = 0; c < e[7] / 2u; ++c) both(((x + c) & hu) + (((y + j) & hv) << shift), e[1]);
                    break;
                case 19:
                    // One draw decides, and one time in 16 two more follow, the row before the
                    // column. Scaling by e[7] / 256 keeps the offset below the length: 255 * 100
                    // >> 8 is 99.
                    if ((draw() & 15) == 0) {
                        const uint32_t row = ((y + ((draw() * e[7]) >> 8)) & hv) << shift;
                        const uint32_t col = (x + ((draw() * e[7]) >> 8)) & hu;
                        q0(col + row, e[1]), q1(col + row, e[1] ^ 255);
                    }
                    break;
                case 20: case 21: {
                    const uint32_t sum = e[4] + e[7];
                    e[4] = sum & 255;
                    // Fires when the byte sum carries or ends at 0: 200 + 100 = 300 fires and
                    // leaves 44. A counter and step of 0 fire in every frame, while 5 + 0 never
                    // does. Handler 21 then restarts from a random value.
                    if (sum > 255 || e[4] == 0) {
                        if (h == 21) e[4] = draw();
                        q0(idx, e[1]), q1(idx, e[1] ^ 255);
                    }
                    break;
                }
                default: break;
            }
        }
    }
};

struct PlaneTextureTest : PlaneWarpFixture {
    void SetUp() override {
        PlaneWarpFixture::SetUp();
        std::vector<uint8_t> index(66);
        for (uint32_t t = 0; t < 66; ++t) index[t] = static_cast<uint8_t>(SlotOfType(t));
        Put(kIndexTable, index);
        for (uint32_t j = 0; j < 23; ++j) WriteGuestU32(kTargetTable + 4 * j, kTargets[HandlerOfSlot(j)]);
        // The conversion is replaced by a recorder of its seven arguments, so the frame update
        // runs without writing pixels and the tests look at the planes.
        Fake(kConversion, Recorder(7, &conversions));
        std::mt19937 rng(0x5eed4868);
        // The guest and the model must read the same table, so the host copy is kept for the
        // model.
        sine = FillSine(rng);
    }
    TextureRecord MakePlaneTexture(uint32_t usize, uint32_t vsize, uint32_t shift) {
        return MakeTexture(usize, vsize, shift, 0, 4880, usize * vsize / 2);
    }
    // Elements at random positions inside the half planes, of random types and bytes.
    std::vector<uint8_t> RandomElements(std::mt19937& rng, uint32_t count, uint32_t usize, uint32_t vsize) {
        std::vector<uint8_t> e(8 * count);
        for (uint32_t i = 0; i < count; ++i) {
            for (uint32_t k = 0; k < 8; ++k) e[8 * i + k] = static_cast<uint8_t>(rng());
            // Types 66 to 71 have no handler and mix elements that draw nothing into the list.
            // Position bytes stay inside the half planes, as the handlers that draw at idx do not
            // mask it.
            e[8 * i] = static_cast<uint8_t>(rng() % 72);
            e[8 * i + 2] = static_cast<uint8_t>(rng() % (usize / 2));
            e[8 * i + 3] = static_cast<uint8_t>(rng() % (vsize / 2));
        }
        return e;
    }
    // Takes planes, elements and frame count as they are at the moment of the call, so it has to
    // come after the setup and before the first update.
    PlanePassModel Model(const TextureRecord& t, uint32_t usize, uint32_t vsize, uint32_t shift,
                         const std::vector<uint8_t>& elements, RandomModel& random) {
        PlanePassModel m{usize, vsize, shift, usize - 1, vsize - 1, Bytes(t.planes, usize * vsize / 2),
                         elements, &sine, &random};
        m.count = static_cast<uint32_t>(elements.size() / 8);
        m.frame = ReadGuestU32(t.self + 220);
        return m;
    }
    void SetElements(const TextureRecord& t, const std::vector<uint8_t>& elements) {
        Put(t.self + 244, elements);
        WriteGuestU32(t.self + 240, static_cast<uint32_t>(elements.size() / 8));
    }
    std::vector<uint8_t> sine;
    std::vector<RecordedCall> conversions;
};

TEST_F(PlaneTextureTest, ThePassFollowsTheHandlerRowsOnRandomElements) {
    std::mt19937 rng(0x112b80);
    struct Shape {
        uint32_t usize, vsize, shift;
    };
    const Shape shapes[] = {{64, 32, 6}, {32, 64, 5}, {128, 16, 7}, {16, 16, 4}};
    TextureRecord textures[4];
    for (int k = 0; k < 4; ++k) textures[k] = MakePlaneTexture(shapes[k].usize, shapes[k].vsize, shapes[k].shift);
    for (int round = 0; round < 400; ++round) {
        const Shape s = shapes[round % 4];
        const TextureRecord t = textures[round % 4];
        std::vector<uint8_t> planes(s.usize * s.vsize / 2);
        for (auto& p : planes) p = static_cast<uint8_t>(rng());
        Put(t.planes, planes);
        // A random 32-bit start value: the pass has to add 1 to the frame count whatever it holds.
        WriteGuestU32(t.self + 220, rng());
        const std::vector<uint8_t> elements = RandomElements(rng, 1 + rng() % 24, s.usize, s.vsize);
        SetElements(t, elements);
        RandomModel random;
        random.Seed(rng, (rng() % 64) * 4);
        PlanePassModel m = Model(t, s.usize, s.vsize, s.shift, elements, random);
        // Three frames in a row show that bytes an element rewrites in one frame, such as an angle
        // or a counter, are what the next frame starts from.
        for (int frame = 0; frame < 3; ++frame) {
            CallThiscall(kUpdate, t.self);
            m.Pass();
            // Elements may overlap in the planes, so this also fails if the guest walks the list
            // in another order than the model.
            ASSERT_EQ(Bytes(t.planes, s.usize * s.vsize / 2), m.planes) << round << " " << frame;
            ASSERT_EQ(Bytes(t.self + 244, static_cast<uint32_t>(m.elements.size())), m.elements) << round;
            ASSERT_TRUE(random.MatchesGuest()) << round;
            ASSERT_EQ(ReadGuestU32(t.self + 220), m.frame);
            ASSERT_EQ(ReadGuestU32(t.self + 240), m.count);
        }
    }
}

// One element per handler, on a fixed sequence: every target is reached and draws as its row says.
TEST_F(PlaneTextureTest, EachHandlerAloneMatchesItsRow) {
    std::mt19937 rng(0x1133f0);
    for (uint32_t h = 0; h < 23; ++h) {
        const TextureRecord t = MakePlaneTexture(64, 32, 6);
        std::vector<uint8_t> element = RandomElements(rng, 1, 64, 32);
        element[0] = TypeOfHandler(h);
        // Without this check an unreachable handler would go unnoticed: type 0xFF does nothing in
        // the guest and in the model alike, and the comparison would pass.
        ASSERT_NE(element[0], 0xFF) << h;
        SetElements(t, element);
        RandomModel random;
        random.Seed(rng, 0x40);
        PlanePassModel m = Model(t, 64, 32, 6, element, random);
        for (int frame = 0; frame < 20; ++frame) {
            CallThiscall(kUpdate, t.self);
            m.Pass();
        }
        EXPECT_EQ(Bytes(t.planes, 1024), m.planes) << h;
        EXPECT_EQ(Bytes(t.self + 244, 8), m.elements) << h;
        EXPECT_TRUE(random.MatchesGuest()) << h;
    }
}

TEST_F(PlaneTextureTest, HandlerEdgeRows) {
    struct Row {
        const char* what;
        uint32_t handler;
        std::vector<uint8_t> element;  // e0 is replaced by the handler's type
        uint32_t draws;
        std::vector<std::pair<uint32_t, uint8_t>> plane0;  // bytes of plane 0 written (the rest stay 0)
    };
    // 64 x 32: plane 1 starts 32 bytes on; idx = x + 64 y.
    const std::vector<Row> rows = {
        {"pulse e4 0 e7 0 fires", 20, {0, 0x5a, 3, 2, 0, 0, 0, 0}, 0, {{131, 0x5a}}},
        {"pulse e4 5 e7 0 stays", 20, {0, 0x5a, 3, 2, 5, 0, 0, 0}, 0, {}},
        {"row line e7 0: one byte", 10, {0, 0x77, 3, 2, 0, 0, 0, 0}, 0, {{131, 0x77}}},
        {"row line e7 1: one byte", 10, {0, 0x77, 3, 2, 0, 0, 0, 1}, 0, {{131, 0x77}}},
        {"square e7 1: nothing", 18, {0, 0x66, 3, 2, 0, 0, 0, 1}, 0, {}},
        {"square e7 2: 1 x 1", 18, {0, 0x66, 3, 2, 0, 0, 0, 2}, 0, {{131, 0x66}}},
        {"square e7 3: 1 x 1", 18, {0, 0x66, 3, 2, 0, 0, 0, 3}, 0, {{131, 0x66}}},
        {"type 66: nothing", 23, {66, 0x66, 3, 2, 9, 9, 9, 9}, 0, {}},
    };
    for (const Row& row : rows) {
        const TextureRecord t = MakePlaneTexture(64, 32, 6);
        std::vector<uint8_t> element = row.element;
        // Row 23 keeps its own type byte, 66, the first one past the index table.
        if (row.handler < 23) element[0] = TypeOfHandler(row.handler);
        SetElements(t, element);
        WriteGuestU32(proc_texture_test::kIndex, 0x20);
        std::vector<uint8_t> want = Bytes(t.planes, 1024);   // what is not drawn stays
        CallThiscall(kUpdate, t.self);
        // The index counts bytes: it advances by 4 per draw and wraps below 256. These rows draw
        // nothing, so it has to stay at 0x20.
        EXPECT_EQ(ReadGuestU32(proc_texture_test::kIndex), (0x20 + 4 * row.draws) & 0xFC) << row.what;
        for (auto [k, v] : row.plane0) {
            want[k] = v;
            // Plane 1 gets the same byte from lines and squares but the complement from a pulse:
            // 0x5a in plane 0 goes with 0xa5 here.
            want[k + 32] = row.handler == 20 ? v ^ 0xFF : v;
        }
        EXPECT_EQ(Bytes(t.planes, 1024), want) << row.what;
    }
}

// A handler address that is none of the 23 stops the program, naming the switch.
TEST_F(PlaneTextureTest, AnUnknownHandlerIsFatal) {
    const TextureRecord t = MakePlaneTexture(64, 32, 6);
    SetElements(t, {7, 0, 3, 2, 0, 0, 0, 0});
    // Type 7 goes through slot 6. The address put there is one byte past the first handler and so
    // matches none of them.
    WriteGuestU32(kTargetTable + 4 * SlotOfType(7), 0x112c2a);
    EXPECT_DEATH(CallThiscall(kUpdate, t.self), "jump table at 00112C22 went to unknown target 00112C2A");
}

// A count of 0 or below runs no element (a drawing one waits in slot 0) but counts the frame.
TEST_F(PlaneTextureTest, NoElementsLeaveThePlanesButCountTheFrame) {
    // The second count is -1 as a signed number. Compared as unsigned, it would start a walk over
    // four billion elements.
    for (uint32_t count : {0u, 0xFFFFFFFFu}) {
        const TextureRecord t = MakePlaneTexture(64, 32, 6);
        SetElements(t, {TypeOfHandler(0), 0, 3, 2, 0, 0, 0, 0x4d});
        WriteGuestU32(t.self + 240, count);
        WriteGuestU32(t.self + 220, 0x31);
        const std::vector<uint8_t> planes = Bytes(t.planes, 1024);
        CallThiscall(kUpdate, t.self);
        EXPECT_EQ(Bytes(t.planes, 1024), planes) << count;
        EXPECT_EQ(ReadGuestU32(t.self + 220), 0x32u) << count;
    }
}

TEST_F(PlaneTextureTest, TheWalkerMarksWhereItStoodAfterFourDraws) {
    const TextureRecord t = MakePlaneTexture(64, 32, 6);
    SetElements(t, {TypeOfHandler(4), 0, 5, 4, 0, 0, 0, 0});
    // Draws 1, 1 (x + 1 - 1), then 2, 2: both steps 0.
    for (uint32_t k = 0; k < 64; ++k) WriteGuestU32(proc_texture_test::kTable + 4 * k, 0x01010101u * (k % 4 < 2 ? 1 : 2));
    WriteGuestU32(proc_texture_test::kIndex, 0);
    CallThiscall(kUpdate, t.self);
    // Four draws of 4 bytes each. Fewer would mean that an axis was skipped or that one draw
    // served twice.
    EXPECT_EQ(ReadGuestU32(proc_texture_test::kIndex), 16u);
    EXPECT_EQ(ReadGuestU8(t.self + 244 + 2), 5u);
    EXPECT_EQ(ReadGuestU8(t.self + 244 + 3), 4u);
    // The old position (5, 4) is 5 + 4 * 64 = 261 in plane 0, and the line below checks the same
    // cell 32 bytes on in plane 1.
    EXPECT_EQ(ReadGuestU8(t.planes + 5 + 256), 185u);
    EXPECT_EQ(ReadGuestU8(t.planes + 32 + 5 + 256), 71u);
}

TEST_F(PlaneTextureTest, TheCircleStandsWithoutIncrementAndStepsWithOne) {
    // A step of 0x0100 changes the high byte alone, so byte 4 has to stay at 0x11 in both runs
    // while byte 5 goes from 0x20 to 0x23 over three frames.
    for (uint32_t d : {0x0000u, 0x0100u}) {
        const TextureRecord t = MakePlaneTexture(64, 32, 6);
        SetElements(t, {TypeOfHandler(8), 0x3c, 4, 3, 0x11, 0x20, static_cast<uint8_t>(d), static_cast<uint8_t>(d >> 8)});
        for (uint32_t frame = 1; frame <= 3; ++frame) {
            CallThiscall(kUpdate, t.self);
            const uint32_t a = (0x20 + (d >> 8) * frame) & 255;
            EXPECT_EQ(ReadGuestU8(t.self + 244 + 5), a) << d;
            EXPECT_EQ(ReadGuestU8(t.self + 244 + 4), 0x11u) << d;
            const uint32_t k = ((4 + (sine[a] >> 3)) & 31) + (((3 + (sine[(a + 64) & 255] >> 3)) & 15) << 6);
            EXPECT_EQ(ReadGuestU8(t.planes + k), 0x3cu) << d << " " << frame;
        }
    }
}

TEST_F(PlaneTextureTest, TheConversionGetsThePlanesTablesSizeAndCounter) {
    const TextureRecord t = MakePlaneTexture(64, 32, 6);
    // The counter byte advances before it is handed over, so 0xFF arrives as 0 in the first call
    // and as 1 in the second.
    WriteGuestU8(t.self + 4860, 0xFF);
    CallThiscall(kRender, t.self);
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_EQ(conversions[0].return_address, 0x11658eu);
    EXPECT_EQ(conversions[0].args,
              (std::vector<uint32_t>{t.pixels, t.planes, t.self + 2296, t.self + 3324, 64, 32, 0}));
    EXPECT_EQ(ReadGuestU8(t.self + 4860), 0u);
    CallThiscall(kRender, t.self);
    EXPECT_EQ(conversions[1].args[6], 1u);
}

TEST_F(PlaneTextureTest, TheTickRunsPassAndConversionOnlyWhenAllowed) {
    struct Row {
        const char* what;
        uint32_t usize, vsize;
        bool object, suspended, runs;
    };
    // Each row after the first breaks one condition alone: a width or height below 8, no engine
    // object, or a nonzero word at offset 84 of it.
    const Row rows[] = {{"8 x 8", 8, 8, true, false, true},   {"width 7", 7, 8, true, false, false},
                        {"height 7", 8, 7, true, false, false}, {"no object", 8, 8, false, false, false},
                        {"suspended", 8, 8, true, true, false}};
    for (const Row& row : rows) {
        for (uint32_t tick : {kTick, kDisplacementTick}) {
            const TextureRecord t = MakeTexture(row.usize, row.vsize, 3, 3, 4880, 64);
            const TextureRecord source = MakeTexture(8, 8, 3, 3, 4880);
            WriteGuestU32(t.self + 4868, source.self);
            WriteGuestU32(t.self + 240, 0);  // count 0 still counts the frame
            WriteGuestU32(t.self + 220, 0x700);
            WriteGuestU32(kEngineObjectGlobal, row.object ? engine_object : 0);
            WriteGuestU32(engine_object + 84, row.suspended ? 1 : 0);
            conversions.clear();
            prepares.clear();
            CallThiscall(tick, t.self);
            // With an empty list the frame count is the one trace the pass leaves, so it tells
            // whether the pass ran.
            EXPECT_EQ(ReadGuestU32(t.self + 220), row.runs ? 0x701u : 0x700u) << row.what;
            EXPECT_EQ(conversions.size(), row.runs ? 1u : 0u) << row.what;
            EXPECT_EQ(prepares.size(), row.runs && tick == kDisplacementTick ? 2u : 0u) << row.what;
        }
    }
}

TEST_F(PlaneTextureTest, TheDisplacementTickPreparesItsSourceAtTheTimeStamp) {
    const TextureRecord t = MakeTexture(8, 8, 3, 3, 4880, 32);
    const TextureRecord source = MakeTexture(8, 8, 3, 3, 4880);
    WriteGuestU32(t.self + 4868, source.self);
    WriteDouble(t.self + 76, 1234.56789);
    CallThiscall(kDisplacementTick, t.self);
    ASSERT_EQ(prepares.size(), 2u);
    EXPECT_EQ(prepares[0].source, source.self);
    EXPECT_EQ(prepares[0].slot, 22u);
    // The time stamp is a double and is passed on as its two words, low word first, so the check
    // compares bits and no rounding can hide a difference.
    EXPECT_EQ(prepares[0].args, (std::vector<uint32_t>{ReadGuestU32(t.self + 76), ReadGuestU32(t.self + 80), 0, 0}));
    EXPECT_EQ(prepares[1].slot, 23u);
    EXPECT_EQ(prepares[1].scratch, prepares[0].scratch);
    EXPECT_LT(prepares[0].scratch, kStackTop);
    // The source being the texture itself: no preparing, the rest runs.
    prepares.clear();
    WriteGuestU32(t.self + 4868, t.self);
    conversions.clear();
    CallThiscall(kDisplacementTick, t.self);
    EXPECT_TRUE(prepares.empty());
    EXPECT_EQ(conversions.size(), 1u);
    // No source: nothing at all.
    WriteGuestU32(t.self + 4868, 0);
    const uint32_t frame = ReadGuestU32(t.self + 220);
    CallThiscall(kDisplacementTick, t.self);
    EXPECT_EQ(ReadGuestU32(t.self + 220), frame);
}

// Each texel becomes the source texel its value to the right (8-bit column, masked).
TEST_F(PlaneTextureTest, TheDisplacementFollowsTheOffsetsOnRandomTexels) {
    std::mt19937 rng(0x1165a0);
    for (int round = 0; round < 60; ++round) {
        // The rounds take turns: an image of the texture's own, the texture as its own source, and
        // another texture's pixels. With an image present its texels are used, although the source
        // pointer is set as well.
        const bool own_image = round % 3 == 0, self_source = round % 3 == 1;
        const uint32_t usize = round % 2 ? 32 : 16, vsize = 8, shift = round % 2 ? 5 : 4;
        const TextureRecord t = MakeTexture(usize, vsize, shift, 3, 4880);
        const TextureRecord source = MakeTexture(usize, vsize, shift, 3, 4880);
        WriteGuestU32(t.self + 4868, self_source ? t.self : source.self);
        const uint32_t image = AllocData(usize * vsize);
        WriteGuestU32(t.self + 4876, own_image ? image : 0);
        std::vector<uint8_t> d(usize * vsize), s(usize * vsize);
        // Two rounds use offset 0, which copies the source as it is, and two use 255, which under
        // the mask is one texel to the left, with column 0 reading the last one.
        for (auto& b : d) b = static_cast<uint8_t>(round < 4 ? (round < 2 ? 0 : 255) : rng());
        for (auto& b : s) b = static_cast<uint8_t>(rng());
        Put(t.pixels, d);
        Put(own_image ? image : source.pixels, s);
        // Markers past the last rows: a row too many would write the source's bytes over them.
        Put(t.pixels + usize * vsize, std::vector<uint8_t>(16, 0xD5));
        if (!own_image) Put(source.pixels + usize * vsize, std::vector<uint8_t>(16, 0x3A));
        // This has to stay a reference. When the texture is its own source, texels already
        // replaced are read again further right in the same row, and a copy of the old row would
        // give other results.
        std::vector<uint8_t>& from = self_source && !own_image ? d : s;
        for (uint32_t r = 0; r < vsize; ++r)
            for (uint32_t x = 0; x < usize; ++x) {
                // The offset is read before the texel is overwritten, as both live in the same
                // byte.
                const uint32_t o = d[r * usize + x];
                d[r * usize + x] = from[r * usize + (((x + o) & 255) & (usize - 1))];
            }
        CallThiscall(kDisplace, t.self);
        ASSERT_EQ(Bytes(t.pixels, usize * vsize), d) << round;
        ASSERT_EQ(Bytes(t.pixels + usize * vsize, 16), std::vector<uint8_t>(16, 0xD5)) << "past the last row";
    }
    // Without a source nothing is displaced, even with an image of the source.
    const TextureRecord t = MakeTexture(16, 8, 4, 3, 4880);
    const uint32_t image = AllocData(128);
    Put(image, std::vector<uint8_t>(128, 0x6e));
    Put(t.pixels, std::vector<uint8_t>(128, 0x02));
    WriteGuestU32(t.self + 4868, 0);
    WriteGuestU32(t.self + 4876, image);
    CallThiscall(kDisplace, t.self);
    EXPECT_EQ(Bytes(t.pixels, 128), std::vector<uint8_t>(128, 0x02));
}

TEST_F(PlaneTextureTest, TheTickFunclets) {
    const uint32_t frame = kStackTop - 0x100;
    for (auto [entry, name] : {std::pair{0x1175dau, 0x254e34u}, {0x1178a7u, 0x254ec8u}}) {
        WriteGuestU32(frame - 24, 0x00CA7C40);  // the caught text
        // Cleared so that a copy left by the previous entry cannot pass for the one made now.
        WriteGuestU32(frame - 20, 0);
        const GuestThrowReachedHost t = EnterUntilThrow(entry, frame, frame - 0x200);
        EXPECT_EQ(t.object, frame - 20) << std::hex << entry;
        EXPECT_EQ(ReadGuestU32(frame - 20), 0x00CA7C40u);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, entry + 0x14);
        history.clear();
        const GuestThrowReachedHost u = EnterUntilThrow(entry + 0x14, frame, frame - 0x200);
        ExpectLines(history, {{0x229994, name}});
        // The second throw carries no object, which in C++ means that the exception being handled
        // is thrown on.
        EXPECT_EQ(u.object, 0u);
    }
}
}  // namespace TW_TEST_FILE_ID

namespace TW_TEST_FILE_ID {
// A row wider than 256 texels: the 8-bit column walks the first 256 texels again and
// leaves the rest, as the game's loop does.
TEST_F(PlaneTextureTest, AWideRowIsWalkedOverItsFirst256TexelsTwice) {
    std::mt19937 rng(0x1165a1);
    const TextureRecord t = MakeTexture(512, 2, 9, 1, 4880);
    const uint32_t image = AllocData(1024);
    WriteGuestU32(t.self + 4868, t.self);
    WriteGuestU32(t.self + 4876, image);
    std::vector<uint8_t> d(1024), s(1024);
    for (auto& b : d) b = static_cast<uint8_t>(rng());
    for (auto& b : s) b = static_cast<uint8_t>(rng());
    Put(t.pixels, d);
    Put(image, s);
    // The second pass takes its offsets from what the first one wrote, so the two do not give the
    // same texels. Columns 256 to 511 of both rows keep their old bytes.
    for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t pass = 0; pass < 2; ++pass)
            for (uint32_t c = 0; c < 256; ++c) d[r * 512 + c] = s[r * 512 + ((c + d[r * 512 + c]) & 255)];
    CallThiscall(kDisplace, t.self);
    EXPECT_EQ(Bytes(t.pixels, 1024), d);
}
}  // namespace TW_TEST_FILE_ID
