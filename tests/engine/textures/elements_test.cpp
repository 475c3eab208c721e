// The element-drawn texture: the element update against the handler rows evaluated here on
// random elements (through a shuffled jump table), the tick with its buffer routine and
// probes, and placement by painting (the placement switch through a shuffled table, strokes,
// two-point lines, erasing, marking).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <tuple>

#include "runtime/dispatch.h"
#include "support/guest_fixture.h"
#include "support/runtime_ftol.h"

namespace TW_TEST_FILE_ID {
// Compares the guest's element routines with a host-side model. Model holds the slots, pixels,
// tables and expected helper calls, and its Update works out what one pass must leave.
// ElementsTest lays out a texture in guest memory, fakes the random source and the drawing
// helpers, copies a model in with Load and compares everything with Expect. Both sides read the
// same list of draws with their own positions, so an extra, missing or reordered draw shows.
// TickTest adds the engine object and buffer routines, and PlacementTest the placement table and
// stroke globals.
constexpr uint32_t kUpdate = 0x115010, kTick = 0x116dd0, kProbes = 0x1164c0, kAdd = 0x1140c0, kFinish = 0x114930,
                   kErase = 0x114980, kLine = 0x114a00, kPaint = 0x114b80, kPaintAt = 0x117060,
                   kPaintAtWide = 0x116f20;
// Guest addresses of the lookup tables, the two jump tables and the globals that the routines
// read. The fixtures overwrite all of them.
constexpr uint32_t kSine = 0x4494a0, kBright = 0x449168, kSigned = 0x449058, kTable = 0x116404,
                   kPlaceTable = 0x1148c0, kEngine = 0x448fb8, kFeatures = 0x2c5170;
// 0xE6 & 31 is 6, and 1 << 6 is the width of 64. The set upper bits show that the routines take
// just the low five as the row shift.
constexpr uint32_t kWidth = 64, kHeight = 32, kShiftByte = 0xE6;  // low 5 bits: 6
constexpr uint32_t kLimit = 12, kMargin = 64;

// The 44 targets in ascending order.
constexpr std::array<uint32_t, 44> kTargets = {
    0x11506c, 0x115090, 0x1150eb, 0x115119, 0x11515e, 0x115174, 0x1151e3, 0x11524b, 0x1152c9, 0x115323, 0x11537d,
    0x115422, 0x1154b7, 0x11554c, 0x1155e3, 0x11567a, 0x1156b4, 0x11573f, 0x1157ff, 0x1158d8, 0x1159b7, 0x115ab9,
    0x115bbb, 0x115c4b, 0x115cf1, 0x115dea, 0x115e6e, 0x115ef2, 0x115f15, 0x115f6a, 0x115fdf, 0x116082, 0x116094,
    0x1160cf, 0x1160e1, 0x116125, 0x11617f, 0x1161ba, 0x1161f5, 0x116230, 0x11626d, 0x1162e9, 0x11635d, 0x1163e2};

using Element = std::array<uint8_t, 8>;
// One expected or observed call of a faked helper. For most routines a is the element's slot
// index; for the line helper it packs the start and the two extents into one word.
struct HelperCall {
    uint32_t routine, a, b, c;
    bool operator==(const HelperCall&) const = default;
};

// The texture as the test sees it, host side: what the unit must leave in guest memory.
struct Model {
    std::array<Element, kLimit> slots{};
    int32_t count = 0, limit = kLimit;
    // The step is added to the phase once per pass, and both wrap at a byte.
    uint8_t phase = 0, step = 0;
    uint32_t counter = 0;
    std::vector<uint8_t> pixels;  // kMargin bytes either side of the image
    // Points at the fixture's list, not at a copy. NewDraws must therefore run before Update, and
    // a copied model continues from its own position in the same list.
    const std::vector<uint32_t>* draws = nullptr;
    size_t drawn = 0;
    std::vector<HelperCall> calls;
    std::array<uint32_t, 44> table{};
    std::array<uint8_t, 256> sine{}, bright{}, sgn{};

    // The list holds full 32-bit values while the rows are defined on the low byte, so guest code
    // that looked at higher bits would part from the model.
    uint32_t Draw() { return (*draws)[drawn++] & 0xFF; }
    // The checked access throws when a model write leaves even the margins.
    void Put(uint32_t x, uint32_t y, uint32_t v) { pixels.at(kMargin + (y << 6) + x) = static_cast<uint8_t>(v); }
    // The last live element moves into the freed slot. The slot behind the new count keeps its
    // bytes, and Expect compares it too. Removing the last element copies it onto itself. After
    // this call e refers to another element, so the handlers stop there.
    void Remove(Element& e) {
        --count;
        e = slots[count];
    }
    // Only the type is written, so bytes that a row does not set keep what the slot held before,
    // and the comparison covers them. Callers test Room first; the slots are a fixed array, so a
    // reference to the parent stays valid.
    Element* Append(uint8_t type) {
        Element& c = slots[count++];
        c[0] = type;
        return &c;
    }
    bool Room() const { return count < limit; }
    // Packs a signed extent with its sign in the low bit: 5 gives 4, -5 gives 5, -4 also gives 5,
    // and 0 gives 1.
    static uint8_t Ext(int32_t d) { return static_cast<uint8_t>(d > 0 ? d & ~1 : (-d) | 1); }

    // Takes the column's draw before the row's. Each adds 0 to 31 to the parent's coordinate and
    // wraps at the texture's edge.
    void Scatter(const Element& e, Element& c) {
        c[2] = ((Draw() & 0x1F) + e[2]) & 63;
        c[3] = ((Draw() & 0x1F) + e[3]) & 31;
    }
    // The parent's e6 scales the draws. With e6 = 100 a draw of 255 gives 25500 >> 8 = 99, so the
    // offset stays below e6.
    void Spread(const Element& e, Element& c) {
        c[2] = (e[2] + ((Draw() * e[6]) >> 8)) & 63;
        c[3] = (e[3] + ((Draw() * e[6]) >> 8)) & 31;
    }
    // Each axis moves on 1 draw value in 16, by -7 to 8, and takes its second draw just then, so a
    // call uses two to four draws. Column 3 with an offset of -7 wraps to 60.
    void Jitter(Element& e) {
        if ((Draw() & 0xF) == 0xF) e[2] = (e[2] + (Draw() & 0xF) - 7) & 63;
        if ((Draw() & 0xF) == 0xF) e[3] = (e[3] + (Draw() & 0xF) - 7) & 31;
    }
    // The draws go into named values first because C++ leaves open which operand of a subtraction
    // is evaluated first. The difference is -7 to 7.
    void Walk(Element& e) {
        uint32_t a = Draw(), b = Draw();
        e[2] = (e[2] + (a & 7) - (b & 7)) & 63;
        a = Draw();
        b = Draw();
        e[3] = (e[3] + (a & 7) - (b & 7)) & 31;
    }
    // The helper is faked and does not move the element, so the expected slot keeps its position
    // and just the call is noted.
    void Drift(uint32_t i) { calls.push_back({0x112440, i, 0, 0}); }
    void Line(const Element& e, uint8_t ex, uint8_t ey, uint8_t c0, uint8_t c1) {
        calls.push_back({0x114d20, e[2] | (e[3] << 8) | (uint32_t{ex} << 16) | (uint32_t{ey} << 24), c0, c1});
    }

    // Dispatches on the handler's address, not on the element's type, since the types are
    // shuffled. The order of draws within a row is part of the expected result.
    void Handle(uint32_t i, uint32_t t) {
        Element& e = slots[i];
        // The brightness is e1 plus the table a quarter turn (64 of 256) ahead of the phase, held
        // at 255.
        auto lit = [&] { return std::min<uint32_t>(255, e[1] + sine[(e[4] + 64) & 255]); };
        switch (t) {
        case 0x11506c: Put(e[2], e[3], Draw()); break;
        case 0x115090: {
            uint32_t r1 = Draw(), r2 = Draw();
            // A random point in a box of e4 by e5 from the element: a draw of 255 with e4 = 10
            // gives 2550 >> 8 = 9.
            Put((e[2] + ((r1 * e[4]) >> 8)) & 63, (e[3] + ((r2 * e[5]) >> 8)) & 31, e[1]);
            break;
        }
        case 0x1150eb: Put(e[2], e[3], e[1]); e[1] += e[7]; break;
        case 0x115119:
            if (e[1] > e[6]) Put(e[2], e[3], e[1]);
            // The sum is formed as an int, so 200 + 60 is seen as 260 and replaced with a fresh
            // draw. The pixel above was painted with the value from before.
            if (e[1] + e[7] > 255) e[1] = Draw(); else e[1] += e[7];
            break;
        // The second handler paints while e4 is 192 to 255 or 0 to 63, half of the cycle. The
        // phase advances in either half.
        case 0x11515e: case 0x115174: {
            uint32_t v = lit(), x = ((e[2] + ((e[5] * sine[e[4]]) >> 8)) & 255) & 63;
            if (t == 0x11515e || ((e[4] + 64) & 255) <= 127) Put(x, e[3], v);
            e[4] += e[7];
            break;
        }
        case 0x1151e3: Put(e[2], ((e[3] + ((e[5] * sine[e[4]]) >> 8)) & 255) & 31, lit()); e[4] += e[7]; break;
        case 0x11524b:
            Put(((e[2] + ((e[1] * sine[e[4]]) >> 8)) & 255) & 63, ((e[3] + ((e[1] * sine[e[5]]) >> 8)) & 255) & 31,
                bright[(e[4] + 64) & 255]);
            // The two phases advance by their own speeds, after both were used for the pixel.
            e[4] += e[6]; e[5] += e[7];
            break;
        case 0x1152c9: Put(((e[2] + ((e[1] * sine[e[4]]) >> 8)) & 255) & 63, e[3], bright[(e[4] + 64) & 255]); e[4] += e[6]; break;
        case 0x115323: Put(e[2], ((e[3] + ((e[1] * sine[e[5]]) >> 8)) & 255) & 31, bright[(e[5] + 64) & 255]); e[5] += e[7]; break;
        case 0x11537d:
            // Room is asked first, so a full list takes no draw at all. When a child is made the
            // row uses three draws: the gate, then e4, then e5.
            if (Room() && Draw() < 128) {
                Element& c = *Append(32);
                c[1] = e[1]; c[2] = e[2]; c[3] = e[3]; c[4] = Draw(); c[5] = Draw(); c[6] = e[6]; c[7] = e[7];
            }
            break;
        case 0x115422:
            if (Room() && Draw() < 128) {
                Element& c = *Append(33);
                // c4 becomes -63 to 64 as a signed byte. Byte 6 is not written and keeps the
                // slot's old content.
                c[1] = e[1]; c[2] = e[2]; c[3] = e[3]; c[4] = (Draw() & 0x7F) - 63; c[5] = 0x81; c[7] = 2;
            }
            break;
        // Three emitters that share a gate of 64 in 256 and differ in the range of c4: -63 to 64,
        // 63 to 126, or 128 to 191. Byte 7 of the child stays as it was.
        case 0x1154b7: case 0x11554c: case 0x1155e3:
            if (Room() && Draw() < 64) {
                Element& c = *Append(34);
                c[1] = e[1]; c[2] = e[2]; c[3] = e[3];
                uint32_t r = Draw();
                c[4] = t == 0x1154b7 ? (r & 0x7F) - 63 : t == 0x11554c ? (r & 0x3F) + 63 : (r & 0x3F) | 0x80;
                c[5] = t == 0x1154b7 ? 0 : 227;
                c[6] = t == 0x1154b7 ? 50 : e[6];
            }
            break;
        // The child copies bytes 1 to 5 and 7. Byte 6 is left out and keeps its old value.
        case 0x11567a: case 0x1156b4:
            if (Room() && Draw() < 64) {
                Element& c = *Append(t == 0x11567a ? 33 : 42);
                for (int k = 1; k <= 5; ++k) c[k] = e[k];
                c[7] = e[7];
            }
            break;
        case 0x11573f:
            if (Room() && Draw() < 128) {
                Element& c = *Append(35);
                // Spread takes its two draws before the one for c4. Bytes 1 and 7 are left alone.
                Spread(e, c); c[4] = Draw() - 127; c[5] = 0x81; c[6] = 0xFF;
            }
            break;
        // No gate here: a child appears in every pass that has room. The parent jitters even when
        // the list is full, so its draws are taken in both cases.
        case 0x1157ff: case 0x1158d8:
            if (Room()) {
                Element& c = *Append(t == 0x1157ff ? 35 : 36);
                Scatter(e, c);
                uint32_t r = Draw();
                c[4] = t == 0x1157ff ? r - 127 : (r & 0x1F) - 15; c[5] = 0x81; c[6] = t == 0x1157ff ? 0xFF : 0;
            }
            Jitter(e);
            break;
        case 0x1159b7: case 0x115ab9:
            // Here the draw comes before the room test, the other way round from the emitters
            // above, so a full list still uses up one draw.
            if (Draw() < 20 && Room()) {
                Element& c = *Append(t == 0x1159b7 ? 38 : 43);
                c[1] = e[1]; Scatter(e, c); c[4] = Draw();
                if (t == 0x1159b7) c[5] = Draw();
                c[6] = e[6];
                if (t == 0x115ab9) c[7] = Draw();
            }
            Jitter(e);
            break;
        case 0x115bbb: case 0x115c4b:
            if (Room()) {
                Element& c = *Append(37);
                if (t == 0x115bbb) Scatter(e, c); else Spread(e, c);
                c[4] = e[4]; c[5] = e[5]; c[6] = e[7];
            }
            // One of the two emitters also wanders, and does so with or without room for the
            // child.
            if (t == 0x115bbb) Walk(e);
            break;
        case 0x115cf1:
            if (Room()) {
                Element& c = *Append(39);
                // The parent's e4 advances inside the room branch, so a full list holds the phase
                // still. In the next row it advances regardless.
                Scatter(e, c); c[5] = e[4]; c[4] = 0; c[6] = e[5]; c[7] = e[7]; c[1] = e[1]; e[4] += e[6];
            }
            Walk(e);
            break;
        case 0x115dea:
            if (Room()) {
                Element& c = *Append(39);
                c[2] = e[2]; c[3] = e[3]; c[5] = e[4]; c[4] = 0; c[6] = e[5]; c[7] = e[7]; c[1] = e[1];
            }
            e[4] += e[6];
            break;
        case 0x115e6e:
            if (Room()) {
                Element& c = *Append(40);
                for (int k = 1; k <= 6; ++k) c[k] = e[k];
                c[7] = 2;
            }
            e[4] += e[7];
            break;
        case 0x115ef2: Put(e[2], e[3], e[5]); break;
        // e6 counts down the passes that draw a line. At 0 a draw of at least e7 re-arms it with
        // (draw + 1) & 5, which gives 0, 1, 4 or 5, and no line is drawn in that pass. The two
        // handlers differ in the line's end brightness.
        case 0x115f15: case 0x115f6a:
            if (e[1] == 0) break;
            if (e[6] == 0) {
                if (Draw() >= e[7]) e[6] = (Draw() + 1) & 5;
                break;
            }
            --e[6];
            Line(e, e[4], e[5], e[1], t == 0x115f15 ? e[1] : e[1] >> 3);
            break;
        // The first draw is the gate and the second is an angle. With r = 100 and a table value of
        // 0 the offset is 0 - 50, packed as 51; with 255 it is 99 - 50 = 49, packed as 48.
        case 0x115fdf: {
            if (Draw() < e[7]) break;
            uint32_t a = Draw();
            int32_t r = e[6], h = r >> 1;
            Line(e, Ext(((r * sine[a]) >> 8) - h), Ext(((r * sine[(a + 64) & 255]) >> 8) - h), e[1], e[1] >> 2);
            break;
        }
        // Subtracting 5 from 0 to 4 wraps to 251 to 255, and that range ends the element. A value
        // of 5 reaches 0 and is still painted.
        case 0x116082: e[1] -= 5; if (e[1] >= 251) Remove(e); else { Put(e[2], e[3], e[1]); Drift(i); } break;
        // The element goes once what is left is no more than one further step: with e7 = 4, 10
        // becomes 6 and stays, then 6 becomes 2 and goes.
        case 0x116094: e[1] -= e[7]; if (e[7] >= e[1]) Remove(e); else { Put(e[2], e[3], e[1]); Drift(i); } break;
        case 0x1160cf: e[1] -= e[6]; if (e[1] >= 250) Remove(e); else { Put(e[2], e[3], e[1]); Drift(i); } break;
        case 0x1160e1:
            // The old value is tested, so 1 ends the element while 0 turns into 255 and lives on.
            if (e[6]-- == 1) { Remove(e); break; }
            Put(e[2], e[3], e[1]); Drift(i);
            if (static_cast<int8_t>(e[5]) < 122) e[5] += 3;
            break;
        case 0x116125:
            e[1] -= e[7];
            if (e[1] < 51) { Remove(e); break; }
            Put(e[2], e[3], e[1]); Drift(i);
            // The counter was raised at the start of the pass, so its parity here is the new one.
            if ((counter & 1) && static_cast<int8_t>(e[5]) < 124) e[5] += 3;
            break;
        // In this and the next two rows e6 is both the lifetime and the painted value. This one
        // fades down to 191, the others brighten until they pass 249.
        case 0x11617f: e[6] -= 3; if (e[6] < 191) Remove(e); else { Put(e[2], e[3], e[6]); calls.push_back({0x112740, i, 0, 0}); } break;
        case 0x1161ba: e[6] += 4; if (e[6] > 249) Remove(e); else { Put(e[2], e[3], e[6]); calls.push_back({0x112740, i, 0, 0}); } break;
        case 0x1161f5: e[6] += 4; if (e[6] >= 250) Remove(e); else { Put(e[2], e[3], e[6]); Drift(i); } break;
        case 0x116230: case 0x11626d: case 0x1162e9: case 0x11635d:
            // Here an old value of 0 ends the element, one pass later than in the 0x1160e1 row,
            // where 1 does.
            if (e[6]-- == 0) { Remove(e); break; }
            Put(e[2], e[3], e[1]);
            if (t == 0x116230) Drift(i);
            if (t == 0x11626d) {
                // The low seven bits of the phase fold into a triangle: 0 to 63 rise, then 64 to
                // 127 fall from 63 to 0, so 70 gives 57. The sum with e7 is cut to a byte for the
                // helper.
                e[4] += 7;
                uint32_t a = e[4] & 0x7F;
                if (a >= 64) a = 127 - a;
                calls.push_back({0x1125c0, i, (a + e[7]) & 255, 0});
            }
            if (t == 0x1162e9) {
                // The direction is read before the angle advances. e4 and e5 form one 16-bit angle
                // with e5 on top: 0x02F8 with e7 = 1 becomes 0x0308, so the carry from e4 reaches
                // e5.
                uint32_t dx = sgn[(e[5] + 64) & 255], dy = sgn[e[5]];
                uint16_t w = static_cast<uint16_t>(e[4] | (e[5] << 8));
                w = static_cast<uint16_t>(w + e[7] * 16);
                e[4] = w & 0xFF; e[5] = w >> 8;
                calls.push_back({0x1122d0, i, dx, dy});
            }
            if (t == 0x11635d) {
                // The offset also uses the phase from before its advance. Adding 128 recentres the
                // table byte, with wrap.
                uint32_t dx = (sine[(e[4] + 64) & 255] + 128) & 255;
                e[4] += e[7];
                calls.push_back({0x1122d0, i, dx, e[5]});
            }
            break;
        // Of the 44 targets just 0x1163e2 ends here: it leaves its element as it is.
        default: break;
        }
    }
    // The phase and counter advance before the walk, even for an empty list. The loop reads the
    // count afresh each time, so a child appended during the pass runs in it. After a removal the
    // index still moves on, so the element moved into that slot waits for the next pass.
    void Update() {
        phase += step;
        ++counter;
        for (int32_t i = 0; i < count; ++i)
            if (slots[i][0] <= 43) Handle(i, table[slots[i][0]]);
    }
};

struct ElementsTest : GuestFixture {
    uint32_t texture = 0, pixels = 0, storage = 0;
    std::vector<uint32_t> draws;
    size_t drawn = 0;
    std::vector<HelperCall> calls;
    std::array<uint32_t, 44> table{};
    // A fixed seed, so a failing case comes back the same on the next run.
    std::mt19937 rng{0x115010};

    void SetUp() override {
        GuestFixture::SetUp();
        // The tests set the texture's fields by their offsets. The pixels are reached through two
        // pointers: +176 leads to the mip record, whose word at +36 is the image.
        texture = AllocData(1400);
        uint32_t mips = AllocData(64);
        pixels = AllocData(kWidth * kHeight + 2 * kMargin) + kMargin;
        storage = AllocData(8 * kLimit);
        WriteGuestU32(texture + 176, mips);
        WriteGuestU32(mips + 36, pixels);
        WriteGuestU8(texture + 48, kShiftByte);
        WriteGuestU32(texture + 52, kWidth);
        WriteGuestU32(texture + 56, kHeight);
        // The coordinate masks are the size minus 1, which works because both sizes are powers of
        // two.
        WriteGuestU32(texture + 204, kWidth - 1);
        WriteGuestU32(texture + 208, kHeight - 1);
        WriteGuestU32(texture + 248, kLimit);
        WriteGuestU32(texture + 256, storage);
        // Tables with a distinct value per entry, and the jump table in a shuffled order.
        for (uint32_t i = 0; i < 256; ++i) {
            WriteGuestU8(kSine + i, static_cast<uint8_t>(rng()));
            WriteGuestU8(kBright + i, static_cast<uint8_t>(rng()));
            WriteGuestU8(kSigned + i, static_cast<uint8_t>(rng()));
        }
        table = kTargets;
        // The shuffle gives each handler an arbitrary type number, so the update passes only if it
        // really goes through the table in guest memory.
        std::shuffle(table.begin(), table.end(), rng);
        for (uint32_t t = 0; t < 44; ++t) WriteGuestU32(kTable + 4 * t, table[t]);
        // Turns a guest element pointer into its slot number, the form in which the model notes
        // its calls.
        auto element_index = [this](uint32_t e) { return (e - storage) / 8; };
        FakeMany({
            {0x112290, [this](GuestContext* c) {
                 // The checked access throws if the guest asks for more draws than were prepared.
                 // The full 32-bit value goes back in eax.
                 c->eax = draws.at(drawn++);
                 c->esp += 4;
             }},
            {0x112440, Stdcall(1, [=, this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, texture);
                 calls.push_back({0x112440, element_index(a[0]), 0, 0});
                 return 0u;
             })},
            {0x112740, Stdcall(1, [=, this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, texture);
                 calls.push_back({0x112740, element_index(a[0]), 0, 0});
                 return 0u;
             })},
            {0x1125c0, Stdcall(2, [=, this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, texture);
                 // The byte arguments are masked because just their low byte carries the value;
                 // the rest of the pushed word is not compared.
                 calls.push_back({0x1125c0, element_index(a[0]), a[1] & 0xFF, 0});
                 return 0u;
             })},
            {0x1122d0, Stdcall(3, [=, this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, texture);
                 calls.push_back({0x1122d0, element_index(a[0]), a[1] & 0xFF, a[2] & 0xFF});
                 return 0u;
             })},
            {0x114d20, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, texture);
                 calls.push_back({0x114d20, a[0], a[1] & 0xFF, a[2] & 0xFF});
                 return 0u;
             })},
        });
    }
    // Restarts the fixture's position as well. Models start at 0 by themselves, so the two agree
    // only if this runs before each new comparison.
    void NewDraws() {
        draws.clear();
        for (int k = 0; k < 64; ++k) draws.push_back(rng());
        drawn = 0;
    }
    // Reads the tables back from guest memory, so bytes planted there before this call reach both
    // sides.
    Model MakeModel() {
        Model m;
        for (uint32_t i = 0; i < 256; ++i) {
            m.sine[i] = ReadGuestU8(kSine + i);
            m.bright[i] = ReadGuestU8(kBright + i);
            m.sgn[i] = ReadGuestU8(kSigned + i);
        }
        m.table = table;
        m.draws = &draws;
        return m;
    }
    // Writes the model's state into the texture.
    void Load(const Model& m) {
        for (uint32_t i = 0; i < kLimit; ++i)
            for (uint32_t k = 0; k < 8; ++k) WriteGuestU8(storage + 8 * i + k, m.slots[i][k]);
        // The limit is not written here. RandomModel has already stored it in the texture, so a
        // model whose limit is changed later would need that word set by hand.
        WriteGuestU32(texture + 252, static_cast<uint32_t>(m.count));
        WriteGuestU8(texture + 225, m.phase);
        WriteGuestU8(texture + 240, m.step);
        WriteGuestU32(texture + 220, m.counter);
        for (uint32_t i = 0; i < m.pixels.size(); ++i) WriteGuestU8(pixels - kMargin + i, m.pixels[i]);
    }
    // All slots are compared, live or not, and the margins with the image, so writes past the
    // count or outside the picture are caught. An assertion that fails in here ends this helper
    // but not the calling test.
    void Expect(const Model& m, const std::string& what) {
        for (uint32_t i = 0; i < kLimit; ++i)
            for (uint32_t k = 0; k < 8; ++k)
                ASSERT_EQ(ReadGuestU8(storage + 8 * i + k), m.slots[i][k]) << what << " slot " << i << " byte " << k;
        ASSERT_EQ(ReadGuestU32(texture + 252), static_cast<uint32_t>(m.count)) << what;
        ASSERT_EQ(ReadGuestU8(texture + 225), m.phase) << what;
        ASSERT_EQ(ReadGuestU32(texture + 220), m.counter) << what;
        for (uint32_t i = 0; i < m.pixels.size(); ++i)
            ASSERT_EQ(ReadGuestU8(pixels - kMargin + i), m.pixels[i]) << what << " pixel " << int(i) - int(kMargin);
        ASSERT_EQ(drawn, m.drawn) << what;
        ASSERT_EQ(calls, m.calls) << what;
    }
    // The position in the shuffled table is the type. An absent target would give 44, which the
    // update skips.
    uint8_t TypeOf(uint32_t target) {
        return static_cast<uint8_t>(std::find(table.begin(), table.end(), target) - table.begin());
    }
    Model RandomModel(uint32_t target, int32_t count, int32_t limit) {
        Model m = MakeModel();
        m.pixels.resize(kWidth * kHeight + 2 * kMargin);
        for (auto& p : m.pixels) p = static_cast<uint8_t>(rng());
        for (auto& s : m.slots) {
            for (auto& b : s) b = static_cast<uint8_t>(rng());
            // 44 + 0 to 211 covers the types without a handler, so just slot 0 acts. The
            // coordinates are masked because several rows paint at e2 and e3 unchanged.
            s[0] = static_cast<uint8_t>(44 + rng() % 212);  // skipped unless chosen
            s[2] &= 63;
            s[3] &= 31;
        }
        m.slots[0][0] = TypeOf(target);
        m.count = count;
        m.limit = limit;
        m.phase = static_cast<uint8_t>(rng());
        m.step = static_cast<uint8_t>(rng());
        m.counter = rng();
        // Writes the limit into the guest at once, so the last model built decides the limit of
        // the next call.
        WriteGuestU32(texture + 248, static_cast<uint32_t>(limit));
        return m;
    }
};

TEST_F(ElementsTest, EveryHandlerFollowsItsRowOnRandomElements) {
    for (uint32_t target : kTargets) {
        for (int n = 0; n < 300; ++n) {
            // One element, or two with room or none for a child.
            const int32_t count = n % 3 == 0 ? 1 : 2, limit = n % 5 == 0 ? count : count + 3;
            Model m = RandomModel(target, count, limit);
            NewDraws();
            calls.clear();
            Load(m);
            m.Update();
            // The model has already run from the same starting state, so the comparison covers the
            // whole effect of a single pass.
            CallThiscall(kUpdate, texture);
            Expect(m, "target " + std::to_string(target) + " case " + std::to_string(n));
        }
    }
}

TEST_F(ElementsTest, ThePartsEdgeRows) {
    struct Case {
        uint32_t target;
        Element e;
        bool removed, painted;
    } cases[] = {
        {0x116082, {0, 4, 5, 6, 0, 0, 0, 0}, true, false},  // 4 - 5 wraps to 255
        {0x116082, {0, 5, 5, 6, 0, 0, 0, 0}, false, true},  // paints 0
        {0x1160e1, {0, 9, 5, 6, 0, 0, 0, 0}, false, true},  // e6 becomes 255
        {0x1160e1, {0, 9, 5, 6, 0, 0, 1, 0}, true, false},
        {0x115174, {0, 0, 5, 6, 63, 0, 0, 0}, false, true},
        {0x115174, {0, 0, 5, 6, 64, 0, 0, 0}, false, false},
        {0x115174, {0, 0, 5, 6, 191, 0, 0, 0}, false, false},
        {0x115174, {0, 0, 5, 6, 192, 0, 0, 0}, false, true},
        {0x115174, {0, 0, 5, 6, 255, 0, 0, 0}, false, true},
    };
    for (const Case& c : cases) {
        Model m = RandomModel(c.target, 2, 2);
        m.slots[0] = c.e;
        m.slots[0][0] = TypeOf(c.target);
        // Type 200 has no handler. It serves as the element that moves into slot 0 when the first
        // is removed.
        m.slots[1][0] = 200;
        NewDraws();
        calls.clear();
        Load(m);
        // The pixel at column 5, row 6, where these elements paint. The mark goes into both the
        // guest and the model, so that the full comparison still holds when nothing is painted
        // there.
        const uint32_t at = pixels + (6 << 6) + 5;
        WriteGuestU8(at, 0xA7);
        m.pixels[kMargin + (6 << 6) + 5] = 0xA7;
        m.Update();
        CallThiscall(kUpdate, texture);
        Expect(m, std::to_string(c.target));
        EXPECT_EQ(ReadGuestU32(texture + 252), c.removed ? 1u : 2u) << c.target;
        EXPECT_EQ(ReadGuestU8(at) != 0xA7, c.painted) << c.target << " " << int(c.e[4]);
        if (c.target == 0x116082 && c.painted) EXPECT_EQ(ReadGuestU8(at), 0);
        if (c.target == 0x1160e1 && c.painted) EXPECT_EQ(ReadGuestU8(storage + 6), 255);
    }
    // The falling particles speed up (e5 += 3) only below their signed bound; 0x116125 only
    // on odd redraws (the counter before this pass is even there: the pass makes it odd).
    for (auto [target, e5, counter, want] : {std::tuple<uint32_t, uint8_t, uint32_t, uint8_t>{0x1160e1, 121, 0, 124},
                                             {0x1160e1, 122, 0, 122},
                                             {0x1160e1, 0x80, 0, 0x83},
                                             {0x116125, 123, 0x10, 126},
                                             {0x116125, 124, 0x10, 124},
                                             {0x116125, 123, 0x11, 123}}) {
        Model m = RandomModel(target, 1, 1);
        m.slots[0] = {TypeOf(target), 200, 5, 6, 0, e5, 9, 10};   // e1 stays above 51 after - e7
        m.counter = counter;
        NewDraws();
        calls.clear();
        Load(m);
        m.Update();
        CallThiscall(kUpdate, texture);
        Expect(m, std::to_string(target) + " e5 " + std::to_string(e5));
        // Stated as a literal as well, so that a mistake shared by the model and the routine would
        // still show.
        EXPECT_EQ(ReadGuestU8(storage + 5), want) << target << " " << int(e5);
    }
    // e1 + e7 = 255 keeps 255 without a draw; 256 takes a fresh byte.
    for (uint32_t e7 : {250u, 251u}) {
        // The model is not run here. The expected byte comes from the sum itself: 5 + 250 = 255
        // stays, 5 + 251 = 256 is replaced with the first draw.
        Model m = RandomModel(0x115119, 1, 1);
        m.slots[0] = {TypeOf(0x115119), 5, 1, 1, 0, 200, 0, static_cast<uint8_t>(e7)};
        NewDraws();
        calls.clear();
        Load(m);
        CallThiscall(kUpdate, texture);
        EXPECT_EQ(ReadGuestU8(storage + 1), e7 == 250 ? 255 : (draws[0] & 0xFF));
        EXPECT_EQ(drawn, e7 == 250 ? 0u : 1u);
    }
}

// The oscillators' coordinates wrap at 256 before their mask, and each takes the mask of
// its own axis: on a texture 512 wide and 8 high, and on one 8 wide and 512 high, the
// moved coordinate (250 + 20 = 270) lands at 14 masked by the wide axis and at 6 by the
// narrow one (the unmoved coordinate, 3, is taken as it is).
TEST_F(ElementsTest, OscillatorCoordinatesWrapAtAByteThenTakeTheirAxissMask) {
    struct Shape {
        uint8_t shift;
        uint32_t u_mask, v_mask;
    } shapes[] = {{9, 511, 7}, {3, 7, 511}};
    struct Case {
        uint32_t target;
        bool moves_x, moves_y;
        uint8_t value;  // the pixel: e1 + T[e4 + 64] for the first three, B[...] for the rest
    } cases[] = {{0x11515e, true, false, 0x61}, {0x115174, true, false, 0x61}, {0x1151e3, false, true, 0x61},
                 {0x11524b, true, true, 0xB2},  {0x1152c9, true, false, 0xB2}, {0x115323, false, true, 0xC3}};
    // Large enough for either shape, with 512 bytes on each side. The mip record is pointed at it
    // in place of the fixture's small image.
    const uint32_t big = AllocData(512 * 8 + 2 * 512) + 512;
    WriteGuestU32(ReadGuestU32(texture + 176) + 36, big);
    // e4 = 0x10 and e5 = 0x20 with amplitude e5 = 0x20 or e1 = 0x20: T[0x10] = T[0x20] = 160
    // moves by 0x20 * 160 >> 8 = 20. e4 + 64 = 0x50 lies in the half 0x115174 paints.
    WriteGuestU8(kSine + 0x10, 160);
    WriteGuestU8(kSine + 0x20, 160);
    WriteGuestU8(kSine + 0x50, 0x41);
    WriteGuestU8(kBright + 0x50, 0xB2);
    WriteGuestU8(kBright + 0x60, 0xC3);
    for (const Shape& shape : shapes) {
        WriteGuestU8(texture + 48, shape.shift);
        WriteGuestU32(texture + 204, shape.u_mask);
        WriteGuestU32(texture + 208, shape.v_mask);
        for (const Case& c : cases) {
            // Type 7 is used for all the cases, so its table entry is rewritten for each target.
            table[7] = c.target;
            WriteGuestU32(kTable + 4 * 7, c.target);
            std::memset(GuestPtr(big - 512), 0xA7, 512 * 8 + 2 * 512);
            // e1 is 0x20 as the amplitude of the last three and the value base of the first three.
            const bool e1_amplitude = c.target >= 0x11524b;
            const uint8_t e2 = c.moves_x ? 250 : 3, e3 = c.moves_y ? 250 : 3;
            // Stored little-endian: type 7, e1 = 0x20, the two coordinates, then e4 = 0x10 and e5
            // = 0x20. The painted sum for the first three targets is 0x20 + 0x41 = 0x61.
            WriteWords(storage, {0x2007u | uint32_t{e2} << 16 | uint32_t{e3} << 24,
                                 e1_amplitude ? 0x00002010u : 0x00202010u});
            WriteGuestU32(texture + 252, 1);
            CallThiscall(kUpdate, texture);
            const uint32_t x = c.moves_x ? 270 & 0xFF & shape.u_mask : 3, y = c.moves_y ? 270 & 0xFF & shape.v_mask : 3;
            const uint32_t at = (y << shape.shift) + x;
            EXPECT_EQ(ReadGuestU8(big + at), c.value) << std::hex << c.target << " mask " << shape.u_mask;
            // Counting every changed byte, margins included, shows that the expected pixel is also
            // the sole one.
            uint32_t painted = 0;
            for (uint32_t i = 0; i < 512 * 8 + 2 * 512; ++i) painted += ReadGuestU8(big - 512 + i) != 0xA7;
            EXPECT_EQ(painted, 1u) << std::hex << c.target << " mask " << shape.u_mask;
        }
    }
}

// The draws that gate a child or a line, on both sides of each threshold: the emitters act
// below theirs, the re-arm and the random line at or above e7. Every other type does
// nothing here, so only the gated element acts.
TEST_F(ElementsTest, TheGatingDrawsOnBothSidesOfTheirThresholds) {
    struct Case {
        uint32_t target, threshold;
        bool acts_below;
    } cases[] = {{0x11537d, 128, true}, {0x115422, 128, true}, {0x1154b7, 64, true}, {0x11554c, 64, true},
                 {0x1155e3, 64, true},  {0x11567a, 64, true},  {0x1156b4, 64, true}, {0x11573f, 128, true},
                 {0x1159b7, 20, true},  {0x115ab9, 20, true},  {0x115f15, 0x9B, false}, {0x115f6a, 0x9B, false},
                 {0x115fdf, 0x9B, false}};
    // All types now lead to the handler that does nothing, so a new child cannot run a handler and
    // blur the counts.
    table.fill(0x1163e2);
    for (const Case& c : cases) {
        table[5] = c.target;
        for (uint32_t t = 0; t < 44; ++t) WriteGuestU32(kTable + 4 * t, table[t]);
        for (uint32_t r : {c.threshold - 1, c.threshold}) {
            Model m = RandomModel(c.target, 1, 3);
            m.slots[0] = {5, 0x6D, 9, 7, 0x44, 0x55, 0, static_cast<uint8_t>(c.threshold)};  // e6 = 0: re-arm
            NewDraws();
            // Just the low byte is replaced. The random upper bits stay, so a comparison on the
            // whole word would fall on the wrong side.
            draws[0] = (draws[0] & 0xFFFFFF00u) | r;
            calls.clear();
            Load(m);
            m.Update();
            CallThiscall(kUpdate, texture);
            Expect(m, std::to_string(c.target) + " draw " + std::to_string(r));
            const bool acts = (r < c.threshold) == c.acts_below;
            if (c.acts_below) {
                EXPECT_EQ(ReadGuestU32(texture + 252), acts ? 2u : 1u) << c.target << " " << r;
            } else {
                // The gating draw is taken in both cases. Acting takes a second one, for the new
                // countdown or for the angle.
                EXPECT_EQ(drawn, acts ? 2u : 1u) << c.target << " " << r;
            }
        }
    }
}

TEST_F(ElementsTest, NoElementsStillAdvanceThePhaseAndCounter) {
    WriteGuestU8(texture + 225, 0xF0);
    WriteGuestU8(texture + 240, 0x25);
    WriteGuestU32(texture + 220, 0xFFFFFFFF);
    WriteGuestU32(texture + 252, 0xFFFFFFFE);  // negative: no element
    CallThiscall(kUpdate, texture);
    // 0xF0 + 0x25 = 0x115, kept as 0x15, and the counter wraps from its highest value to 0.
    EXPECT_EQ(ReadGuestU8(texture + 225), 0x15);
    EXPECT_EQ(ReadGuestU32(texture + 220), 0u);
    EXPECT_EQ(drawn, 0u);
}

TEST_F(ElementsTest, AChildRunsInThePassAndAFullListSkipsIt) {
    // Type 32 children paint a random pixel here: one more draw when the child runs.
    for (int32_t limit : {1, 2}) {
        // With a limit of 1 the list is full before the gate, so no draw is taken. With 2 there
        // are four: the gate, the child's e4 and e5, and the pixel that the child paints later in
        // the same pass.
        Model m = RandomModel(0x11537d, 1, limit);
        m.table[32] = 0x11506c;
        WriteGuestU32(kTable + 4 * 32, 0x11506c);
        NewDraws();
        draws[0] = 0x1234507F;  // below 128: a child
        calls.clear();
        Load(m);
        m.Update();
        CallThiscall(kUpdate, texture);
        Expect(m, "limit " + std::to_string(limit));
        EXPECT_EQ(ReadGuestU32(texture + 252), static_cast<uint32_t>(limit));
        EXPECT_EQ(drawn, limit == 1 ? 0u : 4u);
        // The shuffled entry goes back before the next round.
        WriteGuestU32(kTable + 4 * 32, table[32]);
    }
}

TEST_F(ElementsTest, RemovalMovesTheLastElementWhichWaitsForTheNextPass) {
    Model m = RandomModel(0x116082, 3, 3);
    // 2 - 5 wraps to 253, so slot 0 goes and slot 2 takes its place. Slot 1 has no handler, and
    // the walk ends at the new count of 2 before it could meet the moved element.
    m.slots[0][1] = 2;  // removed
    m.slots[2] = {TypeOf(0x11506c), 0, 7, 7, 0, 0, 0, 0};
    NewDraws();
    calls.clear();
    Load(m);
    CallThiscall(kUpdate, texture);
    EXPECT_EQ(ReadGuestU32(texture + 252), 2u);
    EXPECT_EQ(ReadGuestU8(storage), TypeOf(0x11506c));  // moved in, not run: no draw
    EXPECT_EQ(drawn, 0u);
    // Removing the last element copies it onto itself and ends the loop.
    Model last = RandomModel(0x116082, 1, 1);
    last.slots[0][1] = 3;
    Load(last);
    last.Update();
    CallThiscall(kUpdate, texture);
    Expect(last, "last");
    // 3 - 5 wraps to 254. The copy onto itself leaves the decremented byte in the slot, now behind
    // a count of 0.
    EXPECT_EQ(ReadGuestU8(storage + 1), 254);
}

TEST_F(ElementsTest, ATargetOutsideTheFortyFourStopsTheProgram) {
    Model m = RandomModel(0x11506c, 1, 1);
    Load(m);
    // The address lies four bytes into a real handler. The dispatch must refuse it by exact match,
    // not accept a range.
    WriteGuestU32(kTable + 4 * TypeOf(0x11506c), 0x115070);
    EXPECT_DEATH(CallThiscall(kUpdate, texture), "jump table at 00115053 went to unknown target 00115070");
}

// Enters the update routine in the middle, so the test has to build the registers and stack that
// the loop would have at that point.
TEST_F(ElementsTest, TheSecondaryEntriesRunTheirHandlerThenTheLoop) {
    for (uint32_t entry : {0x115df8u, 0x115fdfu}) {
        Model m = RandomModel(entry == 0x115df8 ? 0x115dea : 0x115fdf, 3, 3);  // full: the entry is past the test
        m.slots[1][0] = TypeOf(0x11506c);
        NewDraws();
        draws[0] = 0xFFFFFFFF;  // at or above e7 for 0x115fdf
        calls.clear();
        Load(m);
        // What the handler at slot 1 leaves; the entry's own element runs as if from i = 1.
        Model want = m;
        if (entry == 0x115df8) {
            Element& e = want.slots[1];
            // The entry lies behind the room test, so the child goes into slot 3 although the list
            // is at its limit of 3.
            Element& c = *want.Append(39);
            c[2] = e[2]; c[3] = e[3]; c[5] = e[4]; c[4] = 0; c[6] = e[5]; c[7] = e[7]; c[1] = e[1];
            e[4] += e[6];
        } else {
            want.Handle(1, 0x115fdf);
        }
        // Continues with the slot after the one entered. The phase and counter stay as loaded
        // because the start of the routine did not run.
        for (int32_t i = 2; i < want.count; ++i)
            if (want.slots[i][0] <= 43) want.Handle(i, want.table[want.slots[i][0]]);
        PrepareCall({});
        // The frame as the routine's own prologue leaves it: four saved registers in push order
        // and then the loop index. The exit code pops these values, which is how the sentinels
        // come back below.
        for (uint32_t v : {kSentinelEbx, kSentinelEbp, kSentinelEsi, kSentinelEdi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, v);
        }
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, 1);  // i
        // esi carries the texture and ebx the element in slot 1. The other registers hold junk, so
        // the entry must not rely on them.
        ctx.esi = texture;
        ctx.ebx = storage + 8;
        ctx.ecx = 0xDEAD0001;
        ctx.edi = 0xDEAD0002;
        ctx.ebp = 0xDEAD0003;
        LookupGuestFunction(entry)(&ctx);
        // The stack must be exactly back at the top, which shows that the index, the saved
        // registers and the return address were all popped.
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        Expect(want, std::to_string(entry));
    }
}

// ---- the tick and the probes ----

struct TickTest : ElementsTest {
    uint32_t engine = 0;
    struct BufferCall {
        uint32_t routine, return_address;
        std::vector<uint32_t> args;
    };
    std::vector<BufferCall> buffer_calls;
    uint32_t frame_handler = 0;
    void SetUp() override {
        ElementsTest::SetUp();
        engine = AllocData(128);
        WriteGuestU32(kEngine, engine);
        WriteGuestU32(engine + 84, 0);
        // The neighbours of the suspend word at +84 are filled, so that reading the wrong field
        // would stop the tick.
        WriteGuestU32(engine + 80, 0x5E5E5E5E);
        WriteGuestU32(engine + 88, 0x6E6E6E6E);
        for (uint32_t routine : {0x17cdf0u, 0x17ce24u, 0x17ce60u, 0x17ce94u})
            Fake(routine, [this, routine](GuestContext* c) {
                // Keeps the return address too, since it shows which call site in the tick was
                // used. Just that address is popped, so the caller clears the four arguments.
                buffer_calls.push_back({routine, ReadGuestU32(c->esp),
                                        {ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8), ReadGuestU32(c->esp + 12),
                                         ReadGuestU32(c->esp + 16)}});
                frame_handler = ReadGuestU32(ReadGuestU32(c->fs_base) + 4);  // the tick's guard
                c->eax = 0xBADBAD;
                c->esp += 4;
            });
        // With no elements the counter is the visible trace of an update.
        WriteGuestU32(texture + 252, 0);
        WriteGuestU32(texture + 220, 0x3C3C3C3C);
    }
};

TEST_F(TickTest, TheFlagPairChoosesTheBufferRoutineAndItsReturnAddress) {
    struct Case {
        uint32_t features;
        uint8_t select;
        uint32_t routine, return_address;
    } cases[] = {{0x00A70001, 0xFE, 0x17ce94, 0x116e83}, {0x00A70001, 0x01, 0x17ce60, 0x116e63},
                 {0, 0xA6, 0x17ce24, 0x116ec7}, {0, 0x5B, 0x17cdf0, 0x116ea7}};
    // The select byte decides by its low bit: 0xFE and 0xA6 take one kind of routine and 0x01 and
    // 0x5B the other, although none of the four is 0.
    for (const Case& c : cases) {
        buffer_calls.clear();
        WriteGuestU32(kFeatures, c.features);
        WriteGuestU8(texture + 232, c.select);
        const uint32_t counter = ReadGuestU32(texture + 220);
        CallThiscall(kTick, texture);
        EXPECT_EQ(ReadGuestU32(texture + 220), counter + 1);  // the update ran
        ASSERT_EQ(buffer_calls.size(), 1u);
        EXPECT_EQ(buffer_calls[0].routine, c.routine);
        EXPECT_EQ(buffer_calls[0].return_address, c.return_address);
        EXPECT_EQ(buffer_calls[0].args, (std::vector<uint32_t>{pixels, texture + 272, kWidth, kHeight}));
        EXPECT_EQ(frame_handler, 0x1a41f0u);
    }
}

TEST_F(TickTest, NothingHappensWhenSuspendedOrBelowEightByEight) {
    struct Case {
        bool engine_present;
        uint32_t suspend, width, height;
        bool runs;
    } cases[] = {{true, 0, 8, 8, true},  {true, 0, 7, 32, false},        {true, 0, 64, 7, false},
                 {false, 0, 64, 32, false}, {true, 0x100, 64, 32, false}, {true, 0, 0xFFFFFFF8, 32, false}};
    // 8 by 8 is the smallest size that runs. The sizes are compared as signed, so 0xFFFFFFF8
    // counts as -8 and is refused.
    for (const Case& c : cases) {
        buffer_calls.clear();
        WriteGuestU32(kEngine, c.engine_present ? engine : 0);
        WriteGuestU32(engine + 84, c.suspend);
        WriteGuestU32(texture + 52, c.width);
        WriteGuestU32(texture + 56, c.height);
        WriteGuestU8(texture + 1300, 1);
        const uint32_t counter = ReadGuestU32(texture + 220);
        CallThiscall(kTick, texture);
        EXPECT_EQ(ReadGuestU32(texture + 220), counter + (c.runs ? 1 : 0)) << c.width << "x" << c.height;
        EXPECT_EQ(buffer_calls.size(), c.runs ? 1u : 0u);
        EXPECT_EQ(ReadGuestU8(texture + 1300), c.runs ? 0 : 1);  // no probe: cleared by the sampling
    }
}

TEST_F(TickTest, ProbesRecordThePixelAndPaintOverDarkOnes) {
    WriteGuestU8(texture + 1300, 1);
    WriteGuestU32(texture + 252, 4);
    // Byte by byte the first element is type 22 (0x16), e1 0xA1, column 5, row 3, e4 0x88, e5
    // 0xC6. A probe stores the pixel it finds in e5 and, if that was below 38, paints e4 there.
    WriteWords(storage, {0x0305A116u, 0xE4E5C688u,   // probe (5, 3), paints 0x88
                         0x0305B216u, 0xE4E5C677u,   // same position: samples what the first painted
                         0x0209C316u, 0xE4E5C666u,   // (9, 2) over 38: records only
                         0x0209C317u, 0xE4E5C655u}); // type 23: not a probe
    WriteGuestU8(pixels + (3 << 6) + 5, 37);
    WriteGuestU8(pixels + (2 << 6) + 9, 38);
    CallThiscall(kProbes, texture);
    EXPECT_EQ(ReadGuestU8(pixels + (3 << 6) + 5), 0x88);
    EXPECT_EQ(ReadGuestU8(storage + 5), 37);
    // Slots are handled in order, so this second probe reads 0x88 from the first. That is not
    // dark, and its own 0x77 is not painted.
    EXPECT_EQ(ReadGuestU8(storage + 13), 0x88);
    EXPECT_EQ(ReadGuestU8(pixels + (2 << 6) + 9), 38);
    EXPECT_EQ(ReadGuestU8(storage + 21), 38);
    EXPECT_EQ(ReadGuestU8(storage + 29), 0xC6);
    EXPECT_EQ(ReadGuestU8(texture + 1300), 1);
    // Elements but no probe among them: the flag is cleared and nothing is sampled.
    WriteWords(storage, {0x0305A117u, 0xE4E5C688u, 0x0305A115u, 0xE4E5C688u});
    WriteGuestU32(texture + 252, 2);
    CallThiscall(kProbes, texture);
    EXPECT_EQ(ReadGuestU8(texture + 1300), 0);
    EXPECT_EQ(ReadGuestU8(storage + 5), 0xC6);
    EXPECT_EQ(ReadGuestU8(pixels + (3 << 6) + 5), 0x88);
    WriteGuestU32(texture + 252, 4);
    WriteWords(storage, {0x0305A116u, 0xE4E5C688u, 0x0305B216u, 0xE4E5C677u,
                         0x0209C316u, 0xE4E5C666u, 0x0209C317u, 0xE4E5C655u});
    WriteGuestU8(storage + 21, 38);
    // With the flag clear nothing is sampled.
    WriteGuestU8(texture + 1300, 0);
    WriteGuestU8(pixels + (2 << 6) + 9, 12);
    CallThiscall(kProbes, texture);
    EXPECT_EQ(ReadGuestU8(storage + 21), 38);
    // A value of 12 would be painted over if the probe ran, so the unchanged pixel shows that the
    // flag is tested before anything else.
    EXPECT_EQ(ReadGuestU8(pixels + (2 << 6) + 9), 12);
}

// ---- placement by painting ----

constexpr std::array<uint32_t, 19> kPlaceTargets = {0x11416a, 0x114194, 0x1141da, 0x114219, 0x11423a, 0x114254, 0x11426e,
                                                    0x114288, 0x1142d1, 0x114589, 0x1145d4, 0x11465e, 0x1146a9, 0x1146ed,
                                                    0x11473c, 0x11477c, 0x11478c, 0x1147d2, 0x1148b5};

// Adds the second jump table, which is indexed by type minus 1 and covers types 1 to 28. Each of
// the 19 targets gets at least one entry, and random repeats fill the other nine before the
// shuffle.
struct PlacementTest : ElementsTest {
    std::array<uint32_t, 28> place{};
    void SetUp() override {
        ElementsTest::SetUp();
        std::vector<uint32_t> order(kPlaceTargets.begin(), kPlaceTargets.end());
        while (order.size() < 28) order.push_back(kPlaceTargets[rng() % 19]);
        std::shuffle(order.begin(), order.end(), rng);
        std::copy(order.begin(), order.end(), place.begin());
        for (uint32_t t = 0; t < 28; ++t) WriteGuestU32(kPlaceTable + 4 * t, place[t]);
        Fake(0x18e9bc, RuntimeFtol);
        WriteGuestU32(texture + 252, 0);
        // Recognisable old contents: byte i holds 0x90 + i, so bytes 4 to 7 of slot 1 read 0x9C to
        // 0x9F wherever a placement leaves them alone.
        for (uint32_t i = 0; i < 8 * kLimit; ++i) WriteGuestU8(storage + i, static_cast<uint8_t>(0x90 + i));
        // The stroke state lives in guest globals rather than in the texture, so it has to be
        // reset for each test.
        for (uint32_t a : {0x4495f0u, 0x4495ecu, 0x4495e4u, 0x4495e8u}) WriteGuestU32(a, 0);
    }
    uint8_t TypeFor(uint32_t target) {
        return static_cast<uint8_t>(std::find(place.begin(), place.end(), target) - place.begin() + 1);
    }
    // The eight placement bytes start at +236. p[4] is therefore the byte at +240 that the update
    // adds to the phase.
    void Params(std::array<uint8_t, 8> p) {
        for (uint32_t k = 0; k < 8; ++k) WriteGuestU8(texture + 236 + k, p[k]);
    }
    Element Slot(uint32_t i) {
        Element e;
        for (uint32_t k = 0; k < 8; ++k) e[k] = ReadGuestU8(storage + 8 * i + k);
        return e;
    }
};

TEST_F(PlacementTest, TheParameterRowsOnRandomPlacementBytes) {
    for (uint32_t target : kPlaceTargets) {
        if (target == 0x1142d1 || target == 0x1147d2) continue;  // below, by example
        for (int n = 0; n < 200; ++n) {
            std::array<uint8_t, 8> p;
            for (auto& b : p) b = static_cast<uint8_t>(rng());
            if (n == 0) p[1] = 0xFF;  // 255 / 256
            if (n == 1) p[1] = 3;     // below 8
            if (n == 2) p[6] = 128, p[7] = 128;
            if (n == 3) p[6] = 128;
            Params(p);
            const uint8_t type = TypeFor(target), f = static_cast<uint8_t>(rng()), run = static_cast<uint8_t>(rng()),
                          off = static_cast<uint8_t>(rng());
            WriteGuestU32(texture + 220, 0x5A5A5A00u | f);
            WriteGuestU8(texture + 224, run);
            WriteGuestU8(texture + 225, off);
            WriteGuestU8(texture + 228, type);
            WriteGuestU8(texture + 1300, 0);
            WriteGuestU32(texture + 252, 1);
            const uint32_t x = rng() % kWidth, y = rng() % kHeight;
            NewDraws();
            // The expected slot starts from its old contents, so a byte that a row leaves alone
            // must still hold them.
            Element before = Slot(1), want = before;
            want[0] = type;
            want[2] = static_cast<uint8_t>(x);
            want[3] = static_cast<uint8_t>(y);
            want[1] = p[0];
            // Just the low byte of the counter takes part, and the result is cut to a byte.
            const uint8_t phase = static_cast<uint8_t>(f * p[4] + p[5]);
            uint8_t want_run = run;
            switch (target) {
            case 0x11416a: want[4] = p[1]; want[5] = p[2]; break;
            // The value comes from a running byte at +224 plus the phase. The running byte then
            // moves on by p[5], so successive placements differ.
            case 0x114194: want[1] = run + off; want_run = run + p[5]; want[7] = p[4]; break;
            case 0x1141da: want[1] = draws[0] & 0xFF; want[7] = p[4]; want[6] = 255 - p[0]; break;
            case 0x114219: want[4] = p[0]; break;
            case 0x11423a: want[6] = p[3]; break;
            case 0x114254: case 0x11426e: want[6] = p[1]; break;
            // The division is done on ints, so p[1] = 255 gives 255 / 256 = 0, and p[1] = 3 gives
            // 63.
            case 0x114288: want[4] = p[6] - 128; want[5] = 127 - p[7]; want[7] = 255 / (p[1] + 1); break;
            case 0x114589: want[4] = phase; want[5] = p[1]; want[7] = p[6] - 128; break;
            case 0x1145d4:
                want[1] = p[1]; want[4] = p[5]; want[5] = p[4]; want[6] = p[6] - 128; want[7] = p[7] - 128;
                // A speed of 0 changes the stored type. The second test comes later, so with both
                // speeds 0 the type is 29.
                if (want[6] == 0) want[0] = 30;
                if (want[7] == 0) want[0] = 29;
                break;
            case 0x11465e: want[6] = std::max<uint8_t>(p[1], 8); want[7] = 96; break;
            case 0x1146a9: want[4] = 128; want[5] = p[1]; want[6] = 128; want[7] = 255 - p[3]; break;
            case 0x1146ed: want[4] = p[5]; want[5] = p[1]; want[6] = p[4]; want[7] = 255 - p[3]; break;
            case 0x11473c: want[4] = p[5]; want[5] = 128; want[6] = 128; want[7] = p[4]; break;
            case 0x11477c: case 0x11478c:
                if (target == 0x11477c) want[6] = p[3];
                want[4] = p[6] - 128; want[5] = 127 - p[7]; want[7] = 255 - p[1];
                break;
            default: break;
            }
            CallThiscall(kAdd, texture, {x, y});
            ASSERT_EQ(Slot(1), want) << target << " " << n;
            ASSERT_EQ(ReadGuestU32(texture + 252), 2u);
            ASSERT_EQ(ReadGuestU8(texture + 224), want_run) << target;
            // One target sets the byte at +1300, the flag that the probe routine needs before it
            // samples.
            ASSERT_EQ(ReadGuestU8(texture + 1300), target == 0x114219 ? 1 : 0);
            ASSERT_EQ(drawn, target == 0x1141da ? 1u : 0u);
        }
    }
}

TEST_F(PlacementTest, RefusedPositionsAndTypesWithoutAHandler) {
    Params({0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28});
    WriteGuestU8(texture + 228, TypeFor(0x114194));
    WriteGuestU8(texture + 224, 0x44);
    const auto before = ReadWords(storage, 2 * kLimit);
    for (auto [x, y] : {std::pair<uint32_t, uint32_t>{kWidth, 0}, {0, kHeight}, {0xFFFFFFFF, 0}, {0, 0xFFFFFFFF}}) {
        CallThiscall(kAdd, texture, {x, y});
        EXPECT_EQ(ReadGuestU32(texture + 252), 0u);
    }
    WriteGuestU32(texture + 252, kLimit);
    CallThiscall(kAdd, texture, {1, 1});
    EXPECT_EQ(ReadGuestU32(texture + 252), kLimit);
    EXPECT_EQ(ReadWords(storage, 2 * kLimit), before);
    // A refused placement leaves the running byte alone as well, although the chosen type would
    // advance it.
    EXPECT_EQ(ReadGuestU8(texture + 224), 0x44);
    WriteGuestU32(texture + 252, 0);
    CallThiscall(kAdd, texture, {kWidth - 1, kHeight - 1});
    EXPECT_EQ(ReadGuestU32(texture + 252), 1u);
    // These types fall outside the table's 1 to 28. They still get an element with type, value and
    // position, and its last four bytes keep the fill.
    for (uint8_t type : {0, 29, 200}) {
        WriteGuestU8(texture + 228, type);
        WriteGuestU32(texture + 252, 1);
        CallThiscall(kAdd, texture, {7, 9});
        EXPECT_EQ(Slot(1), (Element{type, 0x21, 7, 9, 0x9C, 0x9D, 0x9E, 0x9F})) << int(type);
    }
}

TEST_F(PlacementTest, APlacementTargetOutsideTheNineteenStopsTheProgram) {
    WriteGuestU8(texture + 228, 5);
    // Entry 4 belongs to type 5, since the index is the type minus 1.
    WriteGuestU32(kPlaceTable + 4 * 4, 0x114170);
    EXPECT_DEATH(CallThiscall(kAdd, texture, {1, 1}), "jump table at 00114163 went to unknown target 00114170");
}

TEST_F(PlacementTest, ATwoPointLineCompletesFromItsPendingStart) {
    Params({0x40, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28});
    const uint8_t type = TypeFor(0x1147d2);
    WriteGuestU8(texture + 228, type);
    WriteGuestU32(texture + 252, 1);
    WriteWords(storage, {0x00000000u | type, 0x01000000u});  // same type, but e7 = 1: not open
    CallThiscall(kAdd, texture, {10, 20});
    EXPECT_EQ(ReadGuestU32(0x4495e0), 10u);
    EXPECT_EQ(ReadGuestU32(0x4495dc), 20u);
    // The first point makes an element with e1 = 0 and e7 = 0, which marks it as open, and its
    // position goes into the two globals.
    EXPECT_EQ(Slot(1), (Element{type, 0, 10, 20, 0x9C, 0x9D, 0x9E, 0}));
    CallThiscall(kAdd, texture, {4, 25});
    EXPECT_EQ(ReadGuestU32(texture + 252), 2u);
    // The second point fills the open element and adds none. From (10, 20) to (4, 25) the extents
    // are -6, stored as 7 with the low bit as sign, and 5, stored as 4.
    EXPECT_EQ(Slot(1), (Element{type, 0x43, 10, 20, 7, 4, 0x9E, 0}));
    // The same point twice draws nothing.
    WriteGuestU32(texture + 252, 1);
    CallThiscall(kAdd, texture, {30, 5});
    CallThiscall(kAdd, texture, {30, 5});
    EXPECT_EQ(ReadGuestU32(texture + 252), 2u);
    EXPECT_EQ(Slot(1)[1], 0);
    // A level line (one extent 0) still draws.
    WriteGuestU32(texture + 252, 1);
    CallThiscall(kAdd, texture, {30, 5});
    CallThiscall(kAdd, texture, {40, 5});
    EXPECT_EQ(Slot(1), (Element{type, 0x43, 30, 5, 10, 0, 0x9E, 0}));
    // A pending start left by another texture's word is taken as it is.
    WriteGuestU32(texture + 252, 1);
    CallThiscall(kAdd, texture, {40, 6});
    WriteGuestU32(0x4495e0, 0xABCDEF33);  // low byte 0x33 = 51
    WriteGuestU32(0x4495dc, 0x12345602);
    CallThiscall(kAdd, texture, {40, 6});
    // The globals' low bytes replace the start: from (51, 2) to (40, 6) the extents are -11,
    // stored as 11, and 4.
    EXPECT_EQ(Slot(1), (Element{type, 0x43, 51, 2, 11, 4, 0x9E, 0}));
    // An open line of another type is not completed: the point opens a line of its own.
    const uint8_t other = static_cast<uint8_t>(type ^ 0x40);
    WriteGuestU32(texture + 252, 1);
    WriteWords(storage, {other, 0});
    CallThiscall(kAdd, texture, {11, 21});
    EXPECT_EQ(ReadGuestU32(texture + 252), 2u);
    EXPECT_EQ(ReadGuestU32(0x4495e0), 11u);
    EXPECT_EQ(ReadGuestU32(0x4495dc), 21u);
    EXPECT_EQ(Slot(0), (Element{other, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PlacementTest, TheOscillatorMirrorsAndAddsCopiesWhenAllFit) {
    const uint8_t type = TypeFor(0x1142d1);
    Params({0x31, 20, 0x33, 0x34, 0x05, 0x07, 0x8B, 0x38});  // speed 0x8B - 128 = 11
    WriteGuestU8(texture + 228, type);
    WriteGuestU32(texture + 220, 0x77777703);  // phase 3 * 5 + 7 = 22
    WriteGuestU8(texture + 1301, 10);          // mirror line 40
    WriteGuestU8(texture + 244, 1);
    WriteGuestU32(texture + 252, 0);
    CallThiscall(kAdd, texture, {25, 4});
    // The column is mirrored to 40 - 25 = 15 and the speed reversed. With a mirror line set the
    // amplitude is halved, 20 to 10. Column 15 in the next call is on the near side and keeps its
    // speed.
    EXPECT_EQ(Slot(0), (Element{type, 0x31, 15, 4, 22, 10, 0x96, static_cast<uint8_t>(-11)}));
    CallThiscall(kAdd, texture, {15, 4});
    EXPECT_EQ(Slot(1), (Element{type, 0x31, 15, 4, 22, 10, 0x9E, 11}));
    // A copy of a mirrored element takes its mirrored column and reversed speed.
    WriteGuestU8(texture + 244, 2);
    WriteGuestU32(texture + 252, 0);
    CallThiscall(kAdd, texture, {25, 4});
    EXPECT_EQ(Slot(1), (Element{type, 0x31, 15, 4, 22 + 128, 10, 0x9E, static_cast<uint8_t>(-11)}));
    // Mode 3 with exactly two free slots: the main element only; with three, both copies.
    WriteGuestU8(texture + 1301, 0);
    WriteGuestU8(texture + 244, 3);
    // The copies are made all together or not at all. Three elements need three free slots, and
    // the main one takes one of them, so two free slots give just the main element.
    WriteGuestU32(texture + 252, kLimit - 2);
    CallThiscall(kAdd, texture, {9, 8});
    EXPECT_EQ(ReadGuestU32(texture + 252), kLimit - 1);
    WriteGuestU32(texture + 252, kLimit - 3);
    CallThiscall(kAdd, texture, {9, 8});
    EXPECT_EQ(ReadGuestU32(texture + 252), kLimit);
    // The copies are spaced a third of the cycle apart: 256 / 3 = 85, so they start at 22 + 85 and
    // 22 + 170.
    EXPECT_EQ(Slot(kLimit - 2)[4], 22 + 85);
    EXPECT_EQ(Slot(kLimit - 1)[4], static_cast<uint8_t>(22 + 170));
    EXPECT_EQ(Slot(kLimit - 1)[5], 20);
    EXPECT_EQ(Slot(kLimit - 1)[7], 11);
    EXPECT_EQ(Slot(kLimit - 1)[2], 9);
    for (uint32_t copy : {kLimit - 2, kLimit - 1}) {  // a copy's type, value and row are the main one's
        EXPECT_EQ(Slot(copy)[0], type) << copy;
        EXPECT_EQ(Slot(copy)[1], 0x31) << copy;
        EXPECT_EQ(Slot(copy)[3], 8) << copy;
    }
    for (auto [mode, step] : {std::pair<uint8_t, uint8_t>{2, 128}, {4, 64}}) {
        WriteGuestU8(texture + 244, mode);
        WriteGuestU32(texture + 252, 0);
        CallThiscall(kAdd, texture, {9, 8});
        EXPECT_EQ(ReadGuestU32(texture + 252), mode == 2 ? 2u : 4u);
        EXPECT_EQ(Slot(1)[4], static_cast<uint8_t>(22 + step));
        // The last copy is mode - 1 steps on: 22 + 128 = 150 for two elements, 22 + 3 * 64 = 214
        // for four.
        EXPECT_EQ(Slot(mode == 2 ? 1 : 3)[4], static_cast<uint8_t>(22 + (mode == 2 ? 1 : 3) * step));
    }
}

TEST_F(PlacementTest, TheLineRoutineStepsFromItsFirstPointAndLeavesOutItsLast) {
    WriteGuestU8(texture + 228, TypeFor(0x1148b5));
    struct Case {
        uint32_t x0, y0, x1, y1;
        std::vector<std::pair<uint8_t, uint8_t>> points;
    } cases[] = {{0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}}},
                 {0, 0, 0, 0, {}},
                 {5, 9, 4, 5, {{5, 9}, {5, 8}, {4, 7}, {4, 6}}},
                 {3, 2, 0xFFFFFFFF, 3, {{3, 2}, {2, 2}, {1, 3}, {0, 3}}},
                 {1, 2, 0xFFFFFFFD, 4, {{1, 2}, {0, 3}}},  // (-1, 3) refused and skipped
                 {4, 4, 4, 5, {{4, 4}}}};                   // one step down: only dy is not 0
    for (const Case& c : cases) {
        WriteGuestU32(texture + 252, 0);
        // The fifth argument is junk and must not matter. The larger extent sets the number of
        // steps, so (0, 0) to (3, 1) places three points and equal end points place none.
        CallThiscall(kLine, texture, {c.x0, c.y0, c.x1, c.y1, 0xDEADBEEF});
        ASSERT_EQ(ReadGuestU32(texture + 252), c.points.size()) << c.x1;
        for (uint32_t i = 0; i < c.points.size(); ++i) {
            EXPECT_EQ(Slot(i)[2], c.points[i].first) << c.x1 << " " << i;
            EXPECT_EQ(Slot(i)[3], c.points[i].second) << c.x1 << " " << i;
        }
    }
}

TEST_F(PlacementTest, StrokesStartHoldMoveAndEnd) {
    WriteGuestU8(texture + 228, TypeFor(0x1148b5));
    WriteGuestU8(texture + 240, 0x3D);
    WriteGuestU32(texture + 252, 2);
    WriteWords(storage, {0x00000017u, 0x00000000u, 0x00000018u, 0x00000000u});  // open 23 and 24
    // Bit 0 set and bit 1 clear make this a press, whatever the higher bits hold.
    CallThiscall(kPaint, texture, {12, 7, 0xFFFFFFFD});                          // press
    EXPECT_EQ(ReadGuestU32(texture + 252), 3u);
    EXPECT_EQ(ReadGuestU8(texture + 1301), 12);
    EXPECT_EQ(ReadGuestU8(texture + 1302), 7);
    CallThiscall(kPaint, texture, {12, 7, 1});  // held: the newest open element finishes
    EXPECT_EQ(Slot(1)[7], 0x3D);
    EXPECT_EQ(Slot(0)[7], 0);
    WriteGuestU8(texture + 240, 0);
    CallThiscall(kPaint, texture, {12, 7, 1});  // and the next, with speed 0 raised to 1
    // An e7 of 0 means open, so a stored speed of 0 would leave the element open. This is why it
    // becomes 1.
    EXPECT_EQ(Slot(0)[7], 1);
    CallThiscall(kPaint, texture, {13, 7, 1});  // moved, type of 4 or more: one element
    EXPECT_EQ(ReadGuestU32(texture + 252), 4u);
    EXPECT_EQ(Slot(3)[2], 13);
    // A type below 4 joins the last position to this one with a line, the last point left out.
    WriteGuestU32(kPlaceTable + 4 * 1, 0x1148b5);
    WriteGuestU8(texture + 228, 2);
    WriteGuestU32(texture + 252, 0);
    // From (13, 7) to (16, 9) is three steps. The point left out is where the next piece of the
    // stroke begins.
    CallThiscall(kPaint, texture, {16, 9, 1});
    ASSERT_EQ(ReadGuestU32(texture + 252), 3u);
    for (auto [i, x, y] : {std::tuple<uint32_t, uint8_t, uint8_t>{0, 13, 7}, {1, 14, 8}, {2, 15, 8}}) {
        EXPECT_EQ(Slot(i)[2], x) << i;
        EXPECT_EQ(Slot(i)[3], y) << i;
    }
    CallThiscall(kPaint, texture, {16, 7, 0});  // release
    EXPECT_EQ(ReadGuestU8(texture + 1301), 0);
    EXPECT_EQ(ReadGuestU8(texture + 1302), 0);
    EXPECT_EQ(ReadGuestU32(0x4495f0), 16u);
    EXPECT_EQ(ReadGuestU32(0x4495e4), 0u);
    // Erasing: everything within 12 (city-block) of the position.
    WriteGuestU32(texture + 252, 3);
    // Seen from (16, 0), the elements in column 16 are 10 away and the one in column 42 is 26 + 10
    // = 36 away. The first goes, the third moves into its slot, and the walk has already passed
    // it.
    WriteWords(storage, {0x0A10FF2Eu, 0, 0x0A2AFF2Eu, 0, 0x0A10FF2Eu, 0});  // (16,10), (42,10), (16,10)
    CallThiscall(kPaint, texture, {16, 0, 2});
    EXPECT_EQ(ReadGuestU32(0x4495e8), 2u);
    EXPECT_EQ(ReadGuestU32(texture + 252), 2u);  // slot 0 taken by the third, not tested again
    EXPECT_EQ(Slot(0)[2], 16);
    EXPECT_EQ(Slot(1)[2], 42);
    CallThiscall(kPaint, texture, {16, 0, 2});  // neither moved nor changed: no erase
    EXPECT_EQ(ReadGuestU32(texture + 252), 2u);
    // The radius is inclusive: the distance of 10 survives a radius of 9 and not one of 10.
    CallThiscall(kErase, texture, {16, 0, 9});
    EXPECT_EQ(ReadGuestU32(texture + 252), 2u);
    CallThiscall(kErase, texture, {16, 0, 10});
    EXPECT_EQ(ReadGuestU32(texture + 252), 1u);
}

TEST_F(PlacementTest, FinishingTakesTheNewestOpenLineElement) {
    WriteGuestU8(texture + 240, 0x6B);
    WriteGuestU32(texture + 252, 4);
    WriteWords(storage, {0x00000018u, 0x00000000u,    // open 24
                         0x00000017u, 0x00000000u,    // open 23
                         0x00000017u, 0x05000000u,    // 23, already finished
                         0x00000019u, 0x00000000u});  // 25: not a line element
    // The search runs from the highest slot down and takes type 23 or 24 with e7 = 0, so slots 3
    // and 2 are passed over and slot 1 is finished. The two arguments are junk and play no part.
    CallThiscall(kFinish, texture, {0xDEAD0001, 0xDEAD0002});
    EXPECT_EQ(ReadWords(storage, 8),
              (std::vector<uint32_t>{0x18, 0, 0x17, 0x6B000000u, 0x17, 0x05000000u, 0x19, 0}));
    CallThiscall(kFinish, texture, {0, 0});
    EXPECT_EQ(ReadGuestU8(storage + 7), 0x6B);
    WriteGuestU32(texture + 252, 1);
    WriteWords(storage, {0x00000017u, 0x00000000u});
    // A single element checks that the downward search includes slot 0.
    CallThiscall(kFinish, texture, {0, 0});  // the only, and last, element
    EXPECT_EQ(ReadGuestU8(storage + 7), 0x6B);
}

TEST_F(PlacementTest, TheFloatPaintsRoundTruncateAndMark) {
    WriteGuestU8(texture + 228, TypeFor(0x1148b5));
    // Passes a float's bit pattern as the stack word that the guest routine reads.
    auto word = [](float f) { uint32_t w; std::memcpy(&w, &f, 4); return w; };
    WriteGuestU8(texture + 48, 0xE5);  // rows of 32 for the wide mark; the plain one strides by USize
    CallThiscall(kPaintAt, texture, {1, word(2.7f), word(5.5f)});
    EXPECT_EQ(ReadGuestU8(texture + 1301), 3);  // rounded to nearest
    EXPECT_EQ(ReadGuestU8(texture + 1302), 6);  // 5.5 to even
    // The stroke position is rounded but the mark is truncated, so (2.7, 5.5) starts a stroke at
    // (3, 6) and marks the pixel at (2, 5).
    EXPECT_EQ(ReadGuestU8(pixels + 2 + 5 * kWidth), 255);
    const auto image = ReadWords(pixels - kMargin, (kWidth * kHeight + 2 * kMargin) / 4);
    CallThiscall(kPaintAt, texture, {0, word(kWidth + 3.2f), word(1.0f)});
    // 67.2 truncates to 67, beyond the width of 64. The margins are compared as well, so no write
    // may land near the image either.
    EXPECT_EQ(ReadWords(pixels - kMargin, (kWidth * kHeight + 2 * kMargin) / 4), image);
    CallThiscall(kPaintAt, texture, {0, word(-0.7f), word(1.0f)});  // truncates to 0: inside
    EXPECT_EQ(ReadGuestU8(pixels + kWidth), 255);
    for (uint32_t c : {0u, 1u, 2u, 63u}) WriteGuestU8(pixels + (4 << 5) + c, 0x11);
    CallThiscall(kPaintAtWide, texture, {0, word(0.2f), word(3.6f)});
    // The wide mark rounds to (0, 4) and covers the column with its two neighbours. Column -1
    // wraps to 63 through the mask, and column 2 stays as it was.
    for (uint32_t c : {0u, 1u, 63u}) EXPECT_EQ(ReadGuestU8(pixels + (4 << 5) + c), 255) << c;
    EXPECT_EQ(ReadGuestU8(pixels + (4 << 5) + 2), 0x11);
    WriteGuestU32(texture + 208, 1);  // y masked: 4 & 1 = 0
    CallThiscall(kPaintAtWide, texture, {0, word(9.0f), word(4.0f)});
    for (uint32_t c : {8u, 9u, 10u}) EXPECT_EQ(ReadGuestU8(pixels + c), 255) << c;
}
TEST_F(PlacementTest, TheGuardedRoutinesRegisterTheirFrameHandlersAtTryLevelZero) {
    std::vector<std::vector<uint32_t>> chains;  // per draw: handler and try level, innermost first
    // The random source is called deep inside a placement, which makes it a convenient point to
    // look at the registrations of all the routines around it.
    Fake(0x112290, [&](GuestContext* c) {
        std::vector<uint32_t> chain;
        uint32_t record = ReadGuestU32(c->fs_base);
        for (int k = 0; k < 3 && record != 0 && record != 0xFFFFFFFF; ++k, record = ReadGuestU32(record)) {
            chain.push_back(ReadGuestU32(record + 4));
            chain.push_back(ReadGuestU32(record + 8));
        }
        chains.push_back(chain);
        c->eax = 0x5A;
        c->esp += 4;
    });
    auto word = [](float f) { uint32_t w; std::memcpy(&w, &f, 4); return w; };
    WriteGuestU32(kPlaceTable + 4 * 1, 0x1141da);  // type 2 draws once per placement
    WriteGuestU8(texture + 228, 2);
    CallThiscall(kPaintAtWide, texture, {1, word(5.0f), word(5.0f)});  // press: one placement
    ASSERT_EQ(chains.size(), 1u);
    // Only the two inner registrations are compared. What lies further out is not this test's
    // concern.
    EXPECT_EQ(std::vector<uint32_t>(chains[0].begin(), chains[0].begin() + 4),
              (std::vector<uint32_t>{0x1a41d0, 0, 0x1a4200, 0}));
    chains.clear();
    CallThiscall(kPaintAt, texture, {1, word(7.0f), word(5.0f)});  // held and moved: a line of two
    ASSERT_EQ(chains.size(), 2u);
    // A move draws a line, so the line routine's registration now stands inside the stroke's, and
    // the plain paint routine's is third. Level 0 means that each is within its try block.
    EXPECT_EQ(chains[1], (std::vector<uint32_t>{0x1a41c0, 0, 0x1a41d0, 0, 0x1a4210, 0}));
}

// ---- guards ----

TEST_F(ElementsTest, TheGuardFuncletsRethrowTheTextOrNameTheirRoutine) {
    std::vector<std::pair<uint32_t, uint32_t>> appended;
    Fake(0x302a0, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
        appended.push_back({a[0], a[1]});
        return 0u;
    }));
    Fake(0x18de1e, FakeThrowRoutine());
    struct Guard {
        uint32_t rethrow, name_funclet, name_text;
    } guards[] = {{0x116ee2, 0x116ef6, 0x254cf8}, {0x114b43, 0x114b57, 0x254c60}, {0x114ceb, 0x114cff, 0x254c98},
                  {0x11702b, 0x11703f, 0x254d38}, {0x1170e6, 0x1170fa, 0x254d70}};
    for (const Guard& g : guards) {
        appended.clear();
        const uint32_t frame = kStackTop - 0x100;
        // The caught text pointer sits at frame - 24. The rethrow funclet copies it to frame - 20
        // and throws that copy, which is why both the address and its content are checked.
        WriteGuestU32(frame - 24, 0x2fae10);
        ctx.ebp = frame;
        ctx.esp = frame - 0x40;
        try {
            LookupGuestFunction(g.rethrow)(&ctx);
            // Reached only if the funclet returns, and it must leave by a throw.
            ADD_FAILURE() << std::hex << g.rethrow;
        } catch (const GuestThrowReachedHost& t) {
            EXPECT_EQ(t.object, frame - 20) << std::hex << g.rethrow;
            EXPECT_EQ(ReadGuestU32(frame - 20), 0x2fae10u);
        }
        // The first funclet has changed the registers, so the frame is set up again for the
        // second.
        ctx.ebp = frame;
        ctx.esp = frame - 0x40;
        try {
            LookupGuestFunction(g.name_funclet)(&ctx);
            ADD_FAILURE() << std::hex << g.name_funclet;
        } catch (const GuestThrowReachedHost& t) {
            // An object of 0 throws the current exception again, after the routine's name was
            // appended to the text.
            EXPECT_EQ(t.object, 0u);
        }
        EXPECT_EQ(appended, (std::vector<std::pair<uint32_t, uint32_t>>{{0x229994, g.name_text}})) << std::hex
                                                                                                   << g.name_funclet;
    }
}
}  // namespace TW_TEST_FILE_ID
