// A grid section's rebuild: on seeded random alpha maps, every layer's strips expanded by a
// Python strip expander against the cells' triangles and one winding, with the records'
// counts and index ranges; the layer list's end, opaque and clear layers, a corner of 0,
// restarts and parity, the vertex and colour streams (an unchanged count keeps the colours;
// a new colour's fourth byte is the stack's), the corners through the frame, the entry at
// the 16-bit texel read, missing buffers, and the rectangle's edges.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "height_grid_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace height_grid_test;

constexpr uint32_t kRebuild = 0x106050, kTexelEntry = 0x1076e9, kRect = 0x108290, kRebuildName = 0x253820,
                   kRectName = 0x253898;
constexpr uint32_t kAddZeroed = 0x1bc60, kRemoveChecked = 0x104c70, kAllocate = 0x3e480, kBaseConstruct = 0x36b00,
                   kRegister56 = 0xe8da0, kLink56 = 0xe5dd0, kGlobal56 = 0x448c4c;
constexpr uint32_t kIndexVtable = 0x24e728, kBias = 0x22f334, kFallback = 1036;

using Triangle = std::array<uint32_t, 3>;
// A triangle with its smallest index first, its winding kept.
Triangle Canonical(Triangle t) {
    while (t[0] > t[1] || t[0] > t[2]) t = {t[1], t[2], t[0]};
    return t;
}

class SectionRebuildTest : public HeightGridFixture {
protected:
    std::mt19937 rng{2170};
    int I(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    uint32_t section = 0, height_texture = 0, vstream = 0, cstream = 0;
    uint32_t columns = 0, rows = 0, first_column = 0, first_row = 0;
    bool fail_allocation = false;
    std::vector<std::vector<uint32_t>> allocations;  // (class, outer, ..., return address)
    std::vector<uint32_t> removes;

    void SetUp() override {
        HeightGridFixture::SetUp();
        InstallPresentFake();
        InstallReallocFake();
        WriteFloat(kBias, 0.4876543f);
        WriteWords(kGlobal56, {0x0C1A5056});
        WriteWords(0x296194, {0x0E0E0194});
        using A = std::vector<uint32_t>;
        FakeMany({
            {kAllocate, CdeclCall(kAllocate, 7, [this](GuestContext* c, const A& a) {
                 A rec = a;
                 rec.push_back(ReadGuestU32(c->esp));
                 allocations.push_back(rec);
                 if (fail_allocation) return 0u;
                 const uint32_t o = AllocData(72);
                 for (uint32_t w = 0; w < 72; w += 4) WriteGuestU32(o + w, 0x3C3C3C3C);
                 WriteWords(o + 40, {0x500});
                 return o;
             })},
            {kBaseConstruct, Thiscall(kBaseConstruct, 0, [](GuestContext* c, const A&) { return c->ecx; })},
            {kRegister56, CdeclCall(kRegister56, 1, [](GuestContext*, const A&) { return 0x0C1A5057u; })},
            {kLink56, Thiscall(kLink56, 0, [](GuestContext*, const A&) { return 0u; })},
            {kAddZeroed, Thiscall(kAddZeroed, 3, [this](GuestContext* c, const A& a) {
                 const uint32_t array = c->ecx, old = ReadGuestU32(array + 4), n = old + a[1];
                 EXPECT_EQ(a[0], 32u);
                 EXPECT_EQ(a[2], 0u);
                 const uint32_t data = AllocData(32 * n + 32), prev = ReadGuestU32(array);
                 if (old != 0) std::memcpy(GuestPtr(data), GuestPtr(prev), 32 * old);
                 std::memset(GuestPtr(data + 32 * old), 0, 32 * a[1]);  // the added records zeroed
                 WriteWords(array, {data, n, n});
                 return old;
             })},
            {kRemoveChecked, Thiscall(kRemoveChecked, 2, [this](GuestContext* c, const A& a) {
                 removes.push_back(a[0]);
                 EXPECT_EQ(a[1], 1u);
                 EXPECT_EQ(a[0], ReadGuestU32(c->ecx + 4) - 1);
                 WriteGuestU32(c->ecx + 4, ReadGuestU32(c->ecx + 4) - a[1]);
                 return 0u;
             })},
            {kVertexNormal, Thiscall(kVertexNormal, 3, [this](GuestContext* c, const A& a) {
                 EXPECT_EQ(c->ecx, actor);
                 PassHostGuardsAt(c, kVertexNormal);
                 SetV3(a[0], Normal(a[1], a[2]));
                 return a[0];
             })},
        });
    }
    static V3 Normal(uint32_t gx, uint32_t gy) { return {0.1234567f * gx, -0.7654321f, 0.0312345f * gy + 0.5f}; }
    static V3 Position(uint32_t i) { return {1.2345678f * i, -3.4567891f * i, 0.9876543f + i}; }

    // An actor of w x h vertices with a height texture of the given format and a section.
    void Make(uint32_t w, uint32_t h, uint32_t across, uint32_t down, uint32_t x0, uint32_t y0, uint8_t format = 10) {
        NewActor(w, h);
        std::vector<V3> v;
        for (uint32_t i = 0; i < w * h; ++i) v.push_back(Position(i));
        SetVertices(v);
        const uint32_t bytes = AllocData(2 * w * h + 4);
        for (uint32_t i = 0; i < w * h; ++i) WriteGuestU16(bytes + 2 * i, static_cast<uint16_t>(0x1000 + 997 * i));
        height_texture = NewTexture(format, w, h, bytes);
        WriteWords(actor + kHeightTexture, {height_texture});
        WriteWords(actor + kFallback, {0xFA11BAC0});
        SetFrame(actor + kGridToWorld, {{1.5f, -2.25f, 3.125f}, {0.9f, 0.1f, 0.2f}, {-0.3f, 0.8f, 0.1f}, {0.05f, 0.02f, 0.0039f}});
        section = AllocData(252);
        for (uint32_t w2 = 0; w2 < 252; w2 += 4) WriteGuestU32(section + w2, 0x5EC75EC7);
        vstream = AllocData(72);
        cstream = AllocData(72);
        WriteWords(vstream + 40, {0x100, 40, 0, 5, 0, 0, 0, 0});
        WriteWords(cstream + 40, {0x200, 4, 0, 2, 0, 0, 0, 0});
        WriteWords(section + 84, {vstream, cstream, 0, 0, 0, 0});
        WriteWords(section + 120, {actor});
        WriteWords(section + 220, {across, down, x0, y0});
        columns = across;
        rows = down;
        first_column = x0;
        first_row = y0;
    }
    // A layer slot with an alpha map of tw x th texels and a layer texture. The map is of
    // 4-byte texels (format 5, alpha in the top byte), of palette indices (format 0, alpha
    // in byte 2 of the palette entry) or of another format (no alpha: every sample 0).
    struct Layer {
        uint32_t texture = 0, map = 0, tw = 0, th = 0;
        std::vector<uint8_t> alpha;
        bool translucent = false;
    };
    std::vector<Layer> layers;
    Layer& AddLayer(uint32_t tw, uint32_t th, bool translucent, std::function<uint8_t(uint32_t, uint32_t)> a,
                    uint8_t format = 5) {
        Layer l;
        l.tw = tw;
        l.th = th;
        l.translucent = translucent;
        const uint32_t bytes = AllocData(4 * tw * th + 4), palette = AllocData(48), colours = AllocData(4 * 256);
        for (uint32_t k = 0; k < 256; ++k) WriteGuestU32(colours + 4 * k, 0x44000022u | (k ^ 0x5A) << 8 | k << 16);
        WriteWords(palette + 40, {colours});
        for (uint32_t y = 0; y < th; ++y)
            for (uint32_t x = 0; x < tw; ++x) {
                const uint8_t v = a(x, y);
                l.alpha.push_back(format == 0 || format == 5 ? v : 0);
                if (format == 0) {
                    // A palette entry of its own for each texel while they last, holding v.
                    const uint32_t index = (y * tw + x) % 256;
                    WriteGuestU8(bytes + y * tw + x, static_cast<uint8_t>(index));
                    WriteGuestU8(colours + 4 * index + 2, v);
                } else {
                    WriteGuestU32(bytes + 4 * (y * tw + x), ((0x00C0FFEEu ^ (x * 0x010101u)) & 0xFFFFFF) | uint32_t{v} << 24);
                }
            }
        l.map = NewTexture(format, tw, th, bytes, format == 0 ? palette : 0);
        l.texture = AllocData(204);
        WriteWords(l.texture + 140, {(translucent ? 0x20000u : 0) | (0x4DFDFFFFu & ~0x20000u)});
        WriteWords(l.texture + 144, {translucent ? 0x4B000000u : 0x4B020000u});  // the other flag word
        const uint32_t slot = actor + kSlots + 32 * static_cast<uint32_t>(layers.size());
        WriteWords(slot, {l.texture, l.map});
        layers.push_back(l);
        return layers.back();
    }

    // ---- the model of the cells' rules ----
    uint32_t Sample(const Layer& l, uint32_t gx, uint32_t gy) {
        const uint32_t w = ReadGuestU32(actor + kWidth), h = ReadGuestU32(actor + kHeight);
        return l.alpha[(l.th * gy / h) * l.tw + l.tw * gx / w];
    }
    static uint32_t Snap(uint32_t s) { return s < 6 ? 0 : (s > 252 ? 255 : s); }
    std::vector<bool> enabled;
    bool Covered(size_t i, uint32_t gx, uint32_t gy) {
        for (size_t j = i + 1; j < layers.size(); ++j) {
            if (!enabled[j]) continue;
            bool all = true;
            for (auto [cx, cy] : {std::pair{gx, gy}, {gx + 1, gy}, {gx, gy + 1}, {gx + 1, gy + 1}})
                if (!(Sample(layers[j], cx, cy) > 252)) all = false;
            if (all && !layers[j].translucent) return true;
        }
        return false;
    }
    // The enabled words and, per enabled layer, its triangles (triangle one turned to the
    // strips' winding).
    std::vector<std::vector<Triangle>> Model() {
        enabled.assign(layers.size(), false);
        for (size_t i = 0; i < layers.size(); ++i) {
            bool opaque = !layers[i].translucent, clear = true;
            for (uint32_t y = 0; y <= rows; ++y)
                for (uint32_t x = 0; x <= columns; ++x) {
                    const uint32_t s = Sample(layers[i], x + first_column, y + first_row);
                    if (s < 253) opaque = false;
                    if (s >= 6) clear = false;
                }
            if (opaque)
                for (size_t k2 = 0; k2 < i; ++k2) enabled[k2] = false;
            enabled[i] = !clear;
        }
        for (size_t i = 0; i < layers.size(); ++i) {
            if (!enabled[i]) continue;
            bool hidden = true;
            for (uint32_t y = 0; y < rows; ++y)
                for (uint32_t x = 0; x < columns; ++x)
                    if (!Covered(i, x + first_column, y + first_row)) hidden = false;
            if (hidden) enabled[i] = false;
        }
        std::vector<std::vector<Triangle>> out(layers.size());
        for (size_t i = 0; i < layers.size(); ++i) {
            if (!enabled[i]) continue;
            for (uint32_t y = 0; y < rows; ++y)
                for (uint32_t x = 0; x < columns; ++x) {
                    const uint32_t gx = x + first_column, gy = y + first_row;
                    const uint32_t i00 = y * (columns + 1) + x, i10 = i00 + 1, i01 = i00 + columns + 1, i11 = i01 + 1;
                    const uint32_t a00 = Snap(Sample(layers[i], gx, gy)), a10 = Snap(Sample(layers[i], gx + 1, gy)),
                                   a01 = Snap(Sample(layers[i], gx, gy + 1)),
                                   a11 = Snap(Sample(layers[i], gx + 1, gy + 1));
                    if (Covered(i, gx, gy)) continue;
                    if (a01 || a00 || a11) out[i].push_back(Canonical({i00, i01, i11}));
                    if (a00 || a11 || a10) out[i].push_back(Canonical({i00, i11, i10}));
                }
            if (out[i].empty()) enabled[i] = false;
        }
        return out;
    }

    // ---- the strips through Python: every triangle of the strip (odd ones turned), the
    // degenerate ones dropped; "winding" when a triangle's turn in the grid differs ----
    std::vector<std::vector<Triangle>> Expand(const std::vector<std::vector<uint32_t>>& strips) {
        std::ostringstream cmd;
        cmd << "python3 -c 'import sys\nw=int(sys.argv[1])\nfor s in sys.argv[2:]:\n"
               " v=[int(t) for t in s.split(\",\") if t]; out=[]\n"
               " for k in range(len(v)-2):\n"
               "  a,b,c=(v[k],v[k+1],v[k+2]) if k%2==0 else (v[k+1],v[k],v[k+2])\n"
               "  if a==b or b==c or a==c: continue\n"
               "  p=[(t%w,t//w) for t in (a,b,c)]\n"
               "  turn=(p[1][0]-p[0][0])*(p[2][1]-p[0][1])-(p[1][1]-p[0][1])*(p[2][0]-p[0][0])\n"
               "  if turn>=0: out.append(\"winding\")\n"
               "  t=[a,b,c]\n"
               "  while t[0]>min(t): t=t[1:]+t[:1]\n"
               "  out.append(\"%d:%d:%d\"%tuple(t))\n"
               " print(\" \".join(out) if out else \"-\")' "
            << columns + 1;
        for (const auto& s : strips) {
            cmd << " ,";
            for (uint32_t v : s) cmd << v << ',';
        }
        FILE* p = ::popen(cmd.str().c_str(), "r");
        EXPECT_NE(p, nullptr);
        std::vector<std::vector<Triangle>> out;
        char line[65536];
        while (std::fgets(line, sizeof line, p)) {
            std::istringstream words(line);
            std::string w;
            out.emplace_back();
            while (words >> w) {
                if (w == "-") continue;
                EXPECT_NE(w, "winding");
                Triangle t{};
                std::sscanf(w.c_str(), "%u:%u:%u", &t[0], &t[1], &t[2]);
                out.back().push_back(t);
            }
        }
        EXPECT_EQ(::pclose(p), 0);
        return out;
    }

    uint32_t Record(uint32_t i) { return ReadGuestU32(section + 96) + 32 * i; }
    std::vector<uint32_t> Strip(uint32_t i) {
        const uint32_t b = ReadGuestU32(Record(i) + 4);
        std::vector<uint32_t> s;
        for (uint32_t n = 0; n < ReadGuestU32(b + 48); ++n) s.push_back(ReadGuestU16(ReadGuestU32(b + 44) + 2 * n));
        return s;
    }
    void Rebuild() { CallWith(kRebuild, section, {}); }

    // Every record against the model, each enabled layer's strip through the expander.
    void ExpectStripsLikeModel() {
        const auto want = Model();
        ASSERT_EQ(ReadGuestU32(section + 100), layers.size());
        std::vector<std::vector<uint32_t>> strips;
        for (uint32_t i = 0; i < layers.size(); ++i) {
            const uint32_t r = Record(i);
            EXPECT_EQ(ReadGuestU32(r), enabled[i] ? 1u : 0u) << i;
            EXPECT_EQ(ReadWords(r + 24, 2), (std::vector<uint32_t>{layers[i].texture, layers[i].map}));
            if (!enabled[i]) {
                EXPECT_EQ(ReadGuestU32(r + 4), 0u) << i;
                continue;
            }
            const auto s = Strip(i);
            const uint32_t b = ReadGuestU32(r + 4);
            EXPECT_EQ(ReadGuestU32(b), kIndexVtable);
            EXPECT_EQ(ReadGuestU32(r + 12), s.size());
            EXPECT_EQ(ReadGuestU32(r + 8), s.size() - 2) << i;
            EXPECT_EQ(ReadGuestU32(r + 16), *std::min_element(s.begin(), s.end()));
            EXPECT_EQ(ReadGuestU32(r + 20), *std::max_element(s.begin(), s.end()));
            strips.push_back(s);
        }
        const auto got = Expand(strips);
        ASSERT_EQ(got.size(), strips.size());
        size_t n = 0;
        for (uint32_t i = 0; i < layers.size(); ++i) {
            if (!enabled[i]) continue;
            std::multiset<Triangle> a(got[n].begin(), got[n].end()), b(want[i].begin(), want[i].end());
            EXPECT_EQ(a, b) << "layer " << i;
            ++n;
        }
    }
};

// Random maps of few values (0, below and at the clear bound, between, at and above the
// opaque bound) over sections at an offset in the grid, up to five layers, some translucent.
TEST_F(SectionRebuildTest, StripsCoverTheCellsWhereEachLayerShows) {
    const uint8_t values[] = {0, 0, 5, 6, 120, 252, 253, 255, 255};
    int disabled = 0, shown = 0;
    for (int trial = 0; trial < 50; ++trial) {
        layers.clear();
        ResetScratch();
        // Drawn in order: the arguments of one call have none.
        const uint32_t columns = I(1, 8), rows = I(1, 6), column = I(0, 4), row = I(0, 4);
        Make(13, 11, columns, rows, column, row);
        const int n = I(1, 5);
        for (int l = 0; l < n; ++l) {
            // Mostly clear, mixed, or mostly opaque.
            const int mode = I(0, 4), lo = mode == 4 ? 6 : 0, hi = mode == 0 ? 2 : 8;
            const uint32_t width = I(5, 17), height = I(5, 17);
            const bool flag = I(0, 3) == 0;
            AddLayer(width, height, flag, [&](uint32_t, uint32_t) { return values[I(lo, hi)]; });
        }
        Rebuild();
        ExpectStripsLikeModel();
        for (bool e : enabled) (e ? shown : disabled) += 1;
        if (HasFailure()) return;
    }
    EXPECT_GT(shown, 40);
    EXPECT_GT(disabled, 20);
}

// The list ends at the first slot without both textures (later slots ignored), surplus
// records are removed from the end; a clear layer is disabled, an opaque later layer without
// the translucent flag disables every earlier one.
TEST_F(SectionRebuildTest, LayerListEndsAtAnEmptySlotAndOpaqueLayersHideEarlierOnes) {
    Make(9, 9, 4, 4, 2, 2);
    AddLayer(9, 9, false, [](uint32_t x, uint32_t) { return static_cast<uint8_t>(x * 30); });
    AddLayer(9, 9, false, [](uint32_t, uint32_t) { return 5; });                                 // clear
    AddLayer(9, 9, true, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x + y > 8 ? 255 : 0); });
    AddLayer(9, 9, false, [](uint32_t, uint32_t) { return 200; });
    Rebuild();
    ExpectStripsLikeModel();
    EXPECT_EQ(ReadGuestU32(Record(1)), 0u);
    // An opaque layer after them disables all of them (no cells shown under it either).
    AddLayer(9, 9, false, [](uint32_t, uint32_t) { return 253; });
    Rebuild();
    ExpectStripsLikeModel();
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ReadGuestU32(Record(i)), 0u);
    EXPECT_EQ(ReadGuestU32(Record(4)), 1u);
    // Slot 2 loses its alpha map: slots 3 and 4 are ignored and two records removed.
    WriteGuestU32(actor + kSlots + 32 * 2 + 4, 0);
    layers.resize(2);
    removes.clear();
    Rebuild();
    EXPECT_EQ(removes, (std::vector<uint32_t>{4, 3, 2}));
    ExpectStripsLikeModel();
}

// One corner of 0 keeps both triangles; three corners of 0 drop the triangle they make. A
// lone cell starts i01, i01, i00, i11; a restart after a gap brings the last index and the
// doubled first vertex, with one more copy when the parity asks for it.
TEST_F(SectionRebuildTest, StripsStartRestartAndKeepTheirParity) {
    Make(6, 3, 5, 1, 0, 0);
    // Columns 0, 2, 4 shown (a gap at 1 and 3), so each restart follows a triangle two.
    AddLayer(6, 3, false, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x == 0 && y == 0 ? 0 : 99); });
    Rebuild();
    ExpectStripsLikeModel();
    // All shown: one strip along the row.
    EXPECT_EQ(Strip(0), (std::vector<uint32_t>{6, 6, 0, 7, 1, 8, 2, 9, 3, 10, 4, 11, 5}));
    // Only cells 0 and 2 shown: cell 1's corners (and cell 3's) all 0 on the far side.
    layers.clear();
    Make(6, 3, 5, 1, 0, 0);
    AddLayer(6, 3, false, [](uint32_t x, uint32_t) { return static_cast<uint8_t>(x == 0 || x == 3 ? 99 : 0); });
    Rebuild();
    ExpectStripsLikeModel();
    // Cells 0, 2 and 3 show both triangles, cells 1 and 4 none: the strip restarts at cell 2.
    const auto s = Strip(0);
    EXPECT_EQ(std::vector<uint32_t>(s.begin(), s.begin() + 4), (std::vector<uint32_t>{6, 6, 0, 7}));
    EXPECT_EQ(ReadGuestU32(Record(0) + 8), s.size() - 2);
}

// Vertices, colours, revisions and corners; a second rebuild with the same count keeps the
// colours and their revision. A new colour's fourth byte is what the stack held in the
// routine's local.
TEST_F(SectionRebuildTest, StreamsAndCornersFollowTheGrid) {
    for (uint8_t format : {uint8_t{10}, uint8_t{0}, uint8_t{7}}) {
        layers.clear();
        Make(11, 9, 4, 3, 5, 4, format);
        AddLayer(7, 5, false, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(60 + 20 * x + y); });
        WriteWords(cstream + 60, {0, 0, 0});
        present_calls.clear();
        Rebuild();
        EXPECT_EQ(present_calls, (std::vector<uint32_t>{Part(height_texture), Part(layers[0].map)}));
        const uint32_t n = 5 * 4, vdata = ReadGuestU32(vstream + 60);
        ASSERT_EQ(ReadWords(vstream + 60 + 4, 1), std::vector<uint32_t>{n});
        EXPECT_EQ(ReadGuestU32(vstream + 40), 0x101u);
        EXPECT_EQ(ReadWords(vstream + 44, 3), (std::vector<uint32_t>{40, 0, 5}));
        EXPECT_EQ(ReadWords(cstream + 44, 3), (std::vector<uint32_t>{4, 0, 2}));
        EXPECT_EQ(ReadGuestU32(vstream + 68), n + 3 * n / 8 + 32);
        EXPECT_EQ(ReadGuestU32(cstream + 40), 0x201u);
        const uint32_t fourth = (0xA5A5A5A5u ^ (kStackTop - 12)) & 0xFF000000u;
        int32_t lo = 0x7FFFFFFF, hi = 0;
        const uint32_t bytes = ReadGuestU32(ReadGuestU32(height_texture + 176) + 36);
        for (uint32_t y = 0, k2 = 0; y <= 3; ++y)
            for (uint32_t x = 0; x <= 4; ++x, ++k2) {
                const uint32_t gx = x + 5, gy = y + 4, v = vdata + 40 * k2;
                EXPECT_TRUE(SameBits(GetV3(v), Position(gy * 11 + gx)));
                EXPECT_TRUE(SameBits(GetV3(v + 12), Normal(gx, gy)));
                EXPECT_EQ(ReadWords(v + 24, 4),
                          (std::vector<uint32_t>{Bits(float(gx)), Bits(float(gy)), Bits(R((gx + double{0.4876543f}) / 11)),
                                                 Bits(R((gy + double{0.4876543f}) / 9))}));
                EXPECT_EQ(ReadGuestU32(ReadGuestU32(cstream + 60) + 4 * k2), 0x00FFFFFFu | fourth);
                const uint32_t t = gy * 11 + gx;
                const int32_t h = format == 10 ? ReadGuestU16(bytes + 2 * t) : format == 0 ? ReadGuestU8(bytes + t) * 256 : 0;
                lo = std::min(lo, h);
                hi = std::max(hi, h);
            }
        const Frame f = GetFrame(actor + kGridToWorld);
        for (uint32_t c = 0; c < 8; ++c) {
            const V3 p{float(5 + (c & 1 ? 4 : 0)), float(4 + (c & 2 ? 3 : 0)), float(c & 4 ? hi : lo)};
            EXPECT_TRUE(SameBits(GetV3(section + 124 + 12 * c), FramePoint(f, p))) << c << " " << int(format);
        }
        // Same count: the colours (now changed) and their revision stay.
        WriteGuestU32(ReadGuestU32(cstream + 60), 0x12345678);
        Rebuild();
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(cstream + 60)), 0x12345678u);
        EXPECT_EQ(ReadGuestU32(cstream + 40), 0x201u);
        EXPECT_EQ(ReadGuestU32(vstream + 40), 0x102u);
        EXPECT_EQ(ReadWords(vstream + 44, 3), (std::vector<uint32_t>{40, 0, 5}));
        EXPECT_EQ(reallocs[reallocs.size() - 2], std::make_pair(vstream + 60, 40u));
        EXPECT_EQ(ReadGuestU32(vstream + 68), n + 3 * n / 8 + 32);
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(Record(0) + 4) + 40), 0x502u);
    }
}

// Alpha maps of palette indices give the alpha byte of their palette entries; a map of any
// other format gives 0 everywhere, so its layer is clear and disabled.
TEST_F(SectionRebuildTest, PaletteAlphaMapsAndMapsWithoutAlpha) {
    Make(9, 9, 4, 4, 2, 2);
    AddLayer(9, 9, false, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x < 4 || y == 6 ? 0 : 200 - y); }, 0);
    AddLayer(5, 5, false, [](uint32_t, uint32_t) { return 255; }, 7);
    AddLayer(9, 9, true, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x < 5 ? 255 : 3 * y); }, 0);
    Rebuild();
    ExpectStripsLikeModel();
    EXPECT_TRUE(enabled[0] && enabled[2]);
    EXPECT_FALSE(enabled[1]);
}

// A height texture wider than the grid: the texel of a vertex is found with the texture's
// width, its position with the grid's.
TEST_F(SectionRebuildTest, AHeightTextureWiderThanTheGrid) {
    Make(11, 9, 4, 3, 5, 4);
    AddLayer(7, 5, false, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(60 + 20 * x + y); });
    constexpr uint32_t kTextureWidth = 14;
    const uint32_t bytes = AllocData(2 * kTextureWidth * 9 + 4);
    for (uint32_t t = 0; t < kTextureWidth * 9; ++t)
        WriteGuestU16(bytes + 2 * t, static_cast<uint16_t>((t * 40503u) ^ 0x2C49));
    height_texture = NewTexture(10, kTextureWidth, 9, bytes);
    WriteWords(actor + kHeightTexture, {height_texture});
    Rebuild();
    const uint32_t vdata = ReadGuestU32(vstream + 60);
    int32_t lo = 0x7FFFFFFF, hi = 0;
    for (uint32_t y = 0, k = 0; y <= 3; ++y)
        for (uint32_t x = 0; x <= 4; ++x, ++k) {
            const uint32_t gx = x + 5, gy = y + 4;
            EXPECT_TRUE(SameBits(GetV3(vdata + 40 * k), Position(gy * 11 + gx))) << k;
            const int32_t h = ReadGuestU16(bytes + 2 * (gy * kTextureWidth + gx));
            lo = std::min(lo, h);
            hi = std::max(hi, h);
        }
    const Frame f = GetFrame(actor + kGridToWorld);
    for (uint32_t c = 0; c < 8; ++c) {
        const V3 p{float(5 + (c & 1 ? 4 : 0)), float(4 + (c & 2 ? 3 : 0)), float(c & 4 ? hi : lo)};
        EXPECT_TRUE(SameBits(GetV3(section + 124 + 12 * c), FramePoint(f, p))) << c;
    }
}

// The index buffer's class is registered and linked on its first use (its global 0), in
// the actor package, and the new record's address is what the allocation is given.
TEST_F(SectionRebuildTest, TheIndexBufferClassIsRegisteredOnFirstUse) {
    Make(9, 9, 3, 3, 1, 1);
    AddLayer(9, 9, false, [](uint32_t, uint32_t) { return 150; });
    WriteWords(kGlobal56, {0});
    std::vector<uint32_t> steps;
    using A = std::vector<uint32_t>;
    FakeMany({
        {kRegister56, CdeclCall(kRegister56, 1, [&](GuestContext*, const A& a) {
             steps.push_back(a[0]);
             return 0x0C1A5057u;
         })},
        {kLink56, Thiscall(kLink56, 0, [&](GuestContext*, const A&) {
             steps.push_back(ReadGuestU32(kGlobal56));
             return 0u;
         })},
    });
    Rebuild();
    EXPECT_EQ(steps, (std::vector<uint32_t>{0x230498, 0x0C1A5057}));
    EXPECT_EQ(ReadGuestU32(kGlobal56), 0x0C1A5057u);
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0][0], 0x0C1A5057u);
    // Registered: the next rebuild only allocates when a buffer is missing, and registers nothing.
    steps.clear();
    WriteWords(Record(0) + 4, {0});
    Rebuild();
    EXPECT_TRUE(steps.empty());
    ASSERT_EQ(allocations.size(), 2u);
    EXPECT_EQ(allocations[1][0], 0x0C1A5057u);
}

// Every cell covered, by one later layer on the left and another on the right, though
// neither is opaque at every vertex: the first layer is hidden before any index buffer is
// made for it.
TEST_F(SectionRebuildTest, LayerCoveredCellByCellGetsNoIndexBuffer) {
    Make(9, 9, 4, 2, 1, 1);
    AddLayer(9, 9, false, [](uint32_t, uint32_t) { return 150; });
    AddLayer(9, 9, false, [](uint32_t x, uint32_t) { return static_cast<uint8_t>(x <= 3 ? 255 : 40); });
    AddLayer(9, 9, false, [](uint32_t x, uint32_t) { return static_cast<uint8_t>(x >= 3 ? 253 : 70); });
    Rebuild();
    ExpectStripsLikeModel();
    EXPECT_EQ(ReadWords(Record(0), 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(allocations.size(), 2u);  // layers 1 and 2 only
}

// All 32 slots in use: 32 records, and nothing past the slots is read as a 33rd.
TEST_F(SectionRebuildTest, ThirtyTwoLayersAreTheMost) {
    Make(5, 5, 2, 2, 1, 1);
    for (int i = 0; i < 32; ++i) AddLayer(5, 5, true, [i](uint32_t x, uint32_t) { return static_cast<uint8_t>(40 + i + x); });
    WriteWords(actor + kSections, {AllocData(8), 0x0BAD0001, 0x0BAD0002});  // what lies after the slots
    Rebuild();
    EXPECT_EQ(ReadGuestU32(section + 100), 32u);
    ExpectStripsLikeModel();
}

// A section without cells hides every layer: no index buffer is made.
TEST_F(SectionRebuildTest, ASectionWithoutCellsHidesEveryLayer) {
    Make(9, 9, 3, 0, 1, 1);
    AddLayer(9, 9, false, [](uint32_t, uint32_t) { return 150; });
    AddLayer(9, 9, true, [](uint32_t, uint32_t) { return 99; });
    Rebuild();
    EXPECT_EQ(ReadWords(Record(0), 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadWords(Record(1), 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_TRUE(allocations.empty());
    EXPECT_EQ(ReadGuestU32(vstream + 64), 4u);
}

// A failed index buffer leaves its record without indices and disabled; missing streams are
// not filled; the corners are still made.
TEST_F(SectionRebuildTest, MissingBuffersGetNoWrites) {
    Make(9, 9, 3, 3, 1, 1);
    AddLayer(9, 9, false, [](uint32_t, uint32_t) { return 150; });
    WriteWords(section + 84, {0, 0});
    fail_allocation = true;
    Rebuild();
    EXPECT_EQ(ReadWords(Record(0), 6), (std::vector<uint32_t>{0, 0, 0, 0, 0x7FFFFFFF, 0}));
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(allocations[0][0], 0x0C1A5056u);
    EXPECT_EQ(allocations[0][1], section);
    EXPECT_EQ(allocations[0][5], ReadGuestU32(0x296194));
    EXPECT_NE(ReadGuestU32(section + 124), 0x5EC75EC7u);
    // Again, with the record's counts and range left from before: all of them are reset.
    WriteWords(Record(0) + 8, {0x5EED0008, 0x5EED000C, 0x5EED0010, 0x5EED0014});
    Rebuild();
    EXPECT_EQ(ReadWords(Record(0), 6), (std::vector<uint32_t>{0, 0, 0, 0, 0x7FFFFFFF, 0}));
}

// A second rebuild keeps each enabled layer's index buffer: emptied (to no storage, element
// size 2) and filled again with the same strip, its revision one up, nothing allocated.
TEST_F(SectionRebuildTest, ARebuildRefillsTheIndexBuffersItKeeps) {
    Make(9, 9, 4, 3, 1, 2);
    AddLayer(9, 9, false, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 30 + y); });
    AddLayer(9, 9, true, [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(x + y > 9 ? 255 : 3); });
    Rebuild();
    ExpectStripsLikeModel();
    const std::vector<uint32_t> buffers{ReadGuestU32(Record(0) + 4), ReadGuestU32(Record(1) + 4)};
    const std::vector<std::vector<uint32_t>> strips{Strip(0), Strip(1)};
    ASSERT_NE(buffers[0], 0u);
    ASSERT_NE(buffers[1], 0u);
    allocations.clear();
    reallocs.clear();
    Rebuild();
    ExpectStripsLikeModel();
    EXPECT_TRUE(allocations.empty());
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(ReadGuestU32(Record(i) + 4), buffers[i]);
        EXPECT_EQ(Strip(i), strips[i]);
        EXPECT_EQ(ReadGuestU32(buffers[i] + 40), 0x502u);
        EXPECT_NE(std::find(reallocs.begin(), reallocs.end(), std::make_pair(buffers[i] + 44, 2u)), reallocs.end());
    }
}

// Entered at the 16-bit texel read (eax = the texel index, ecx = the texel data) with the
// loop at vertex (2, 1), k = 7 and the heights so far: it reads that texel, runs the loop on
// and makes the corners from its min and max.
TEST_F(SectionRebuildTest, TexelEntryRunsTheLoopOnFromItsVertex) {
    Make(9, 9, 4, 2, 3, 2);
    AddLayer(9, 9, false, [](uint32_t, uint32_t) { return 150; });
    Rebuild();
    const uint32_t vdata = ReadGuestU32(vstream + 60);
    for (uint32_t b = 0; b < 15 * 40; b += 4) WriteGuestU32(vdata + b, 0);
    const uint32_t texels = AllocData(64);
    WriteGuestU16(texels + 2 * 9, 0xFEDC);
    const uint32_t chain = EnterGuardedFrame({}, 52, kRebuildName);
    // x, y, k, min, max, colours new (no).
    WriteGuestU32(ctx.ebp - 32, 2);
    WriteGuestU32(ctx.ebp - 36, 1);
    WriteGuestU32(ctx.ebp - 40, 7);
    WriteGuestU32(ctx.ebp - 44, 0x0100);
    WriteGuestU32(ctx.ebp - 48, 0x0200);
    WriteGuestU32(ctx.ebp - 52, 0);
    ctx.esi = section;
    ctx.edi = actor;
    ctx.eax = 9;
    ctx.ecx = texels;
    ctx.ebx = ctx.edx = 0xCCCCCCCC;
    const uint32_t colour0 = ReadGuestU32(ReadGuestU32(cstream + 60));
    LookupGuestFunction(kTexelEntry)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    ExpectKept();
    EXPECT_EQ(ReadGuestU32(kpcr), chain);
    EXPECT_EQ(ReadGuestU32(vdata + 40 * 6), 0u);  // vertex 6 is before the entry's
    EXPECT_TRUE(SameBits(GetV3(vdata + 40 * 7), Position(3 * 9 + 5)));
    EXPECT_TRUE(SameBits(GetV3(vdata + 40 * 8), Position(3 * 9 + 6)));
    EXPECT_TRUE(SameBits(GetV3(vdata + 40 * 12 + 12), Normal(3 + 2, 2 + 2)));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(cstream + 60)), colour0);
    const uint32_t bytes = ReadGuestU32(ReadGuestU32(height_texture + 176) + 36);
    int32_t lo = 0x0100, hi = 0xFEDC;
    for (uint32_t k2 = 8; k2 < 15; ++k2) {
        const uint32_t gx = 3 + k2 % 5, gy = 2 + k2 / 5;
        lo = std::min<int32_t>(lo, ReadGuestU16(bytes + 2 * (gy * 9 + gx)));
        hi = std::max<int32_t>(hi, ReadGuestU16(bytes + 2 * (gy * 9 + gx)));
    }
    const Frame f = GetFrame(actor + kGridToWorld);
    EXPECT_TRUE(SameBits(GetV3(section + 124), FramePoint(f, {3, 2, float(lo)})));
    EXPECT_TRUE(SameBits(GetV3(section + 208), FramePoint(f, {7, 4, float(hi)})));
}

// Sections that meet the rectangle, edges included, are rebuilt (their vertex revision
// moves) in the array's order; a null section is passed over.
TEST_F(SectionRebuildTest, RectangleRebuildsTheSectionsItTouches) {
    Make(20, 20, 4, 4, 8, 8);
    AddLayer(20, 20, false, [](uint32_t, uint32_t) { return 150; });
    const uint32_t middle = section, middle_v = vstream;
    struct S {
        uint32_t section, stream;
    };
    std::vector<S> list{{middle, middle_v}};
    for (auto [x0, y0] : {std::pair{0u, 0u}, {12u, 12u}}) {
        Make(20, 20, 4, 4, x0, y0);
        list.push_back({section, vstream});
    }
    // One actor for all three (Make made a new one each time).
    for (const S& s : list) WriteGuestU32(s.section + 120, actor);
    const uint32_t array = AllocData(16);
    WriteWords(array, {list[0].section, 0, list[1].section, list[2].section});
    WriteWords(actor + kSections, {array, 4, 4});
    struct Row {
        int32_t x0, y0, x1, y1;
        std::vector<bool> rebuilt;  // middle (8..12), first (0..4), last (12..16)
    } rows_[] = {
        {12, 12, 12, 12, {true, false, true}}, {13, 0, 19, 19, {false, false, true}}, {0, 0, 8, 8, {true, true, false}},
        {5, 5, 7, 7, {false, false, false}},   {4, 0, 4, 3, {false, true, false}},   {-5, -5, -1, 20, {false, false, false}},
    };
    for (const Row& r : rows_) {
        std::vector<uint32_t> before;
        for (const S& s : list) before.push_back(ReadGuestU32(s.stream + 40));
        CallWith(kRect, actor, {uint32_t(r.x0), uint32_t(r.y0), uint32_t(r.x1), uint32_t(r.y1)});
        for (size_t i = 0; i < list.size(); ++i)
            EXPECT_EQ(ReadGuestU32(list[i].stream + 40) - before[i], r.rebuilt[i] ? 1u : 0u) << r.x0 << "," << r.y0 << " " << i;
    }
}

TEST_F(SectionRebuildTest, GuardsNameThemselves) {
    Make(9, 9, 2, 2, 0, 0);
    AddLayer(9, 9, false, [](uint32_t, uint32_t) { return 150; });
    const uint32_t array = AllocData(8);
    WriteWords(array, {section});
    WriteWords(actor + kSections, {array, 1, 1});
    ExpectGuardedRoutinesNameThemselves({{"rebuild", kRebuildName, kVertexNormal, [&] { Rebuild(); }}});
    // The rectangle's name follows the rebuild's.
    history.clear();
    guard_pass_text = false;
    guard_pass_at = kVertexNormal;
    CallWith(kRect, actor, {0, 0, 9, 9});
    EXPECT_EQ(guard_pass_at, 0u);
    ExpectLines(history, {{0x229994, kRebuildName}, {0x229994, kRectName}});
}

}  // namespace TW_TEST_FILE_ID
