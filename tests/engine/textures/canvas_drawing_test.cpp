// The canvas's tile blit against the steps written out here, its tick and post-load, the
// fills and their natives, the texture copy and the text size, over the real remap map.
#include "canvas_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kInitSize = 0xf6320, kPostLoad = 0xf63a0, kTick = 0xf6510, kFillRect = 0xf6630, kFillSpan = 0xf6770,
                   kCopyTexture = 0xf6870, kDrawSpan = 0xf6a30, kDrawRect = 0xf6b80, kDrawRectFill = 0xf6c61,
                   kTextSize = 0xf6fb0, kBlit = 0xf73b0, kBlitSolidLoop = 0xf76ee;
constexpr uint32_t kMapConstruct = 0xf8130, kMapFind = 0xf6e00;
constexpr uint32_t kBaseTick = 0x109ef0, kBaseInitSize = 0x10afb0, kBasePostLoad = 0x10bad0, kFindFunction = 0x37290;

class CanvasDrawingTest : public CanvasFixture {
protected:
    void SetUp() override {
        CanvasFixture::SetUp();
        FakeMany({
            {kBaseTick, Recording("base tick", 1)},
            {kBaseInitSize, Recording("base init size", 2)},
            {kBasePostLoad, Recording("base post-load", 0)},
            {kFindFunction,
             Recording("find function", 2, [](GuestContext*, const std::vector<uint32_t>&) { return 0xF0F1F2F3u; })},
        });
    }
    // A canvas: a texture of the base layout with a remap map (or 0), a tick time and no
    // source or notify object.
    Texture NewCanvas(int w, int h, uint8_t log2w, uint8_t log2h, bool map = true) {
        Texture c = NewTexture(w, h, log2w, log2h, 0x5A);
        uint32_t m = 0;
        if (map) {
            m = AllocData(20);
            CallThiscall(kMapConstruct, m);
        }
        WriteWords(c.object + 204, {0, 0, 0, 0, m});
        WriteFloat(c.object + 224, 5.28125f);
        return c;
    }
    uint32_t TableOf(const Texture& canvas, const Texture& source) {
        const uint32_t key = AllocData(4);
        WriteWords(key, {source.object});
        const uint32_t found = CallThiscall(kMapFind, ReadGuestU32(canvas.object + 220), {key});
        return found == 0 ? 0 : ReadGuestU32(found);
    }
    size_t NearestCalls() { return Calls("nearest").size(); }
    uint32_t event_block = 0;
};

// ---- the tile blit ----

struct BlitArgs {
    float x, y, xl, yl, u, v, ul, vl;
    uint32_t masked, solid, index;
};

// The blit's steps as written: early exits, clipping with the source start moved, 13.19
// stepping from the scale constant, wrap masks, the three modes (and the solid index over
// every texel without masking). `buffer` holds the canvas texels between guard bytes.
struct BlitModel {
    std::vector<uint8_t> buffer;
    float u, v;
};
BlitModel ModelBlit(std::vector<uint8_t> buffer, int w, int h, const std::vector<uint8_t>& source, int us, int vs,
                    const uint8_t* table, const BlitArgs& a) {
    using F = CanvasFixture;
    BlitModel out{buffer, a.u, a.v};
    const double x = a.x, y = a.y, xl = a.xl, yl = a.yl, k = F::kThresholdValue, scale = F::kScaleValue;
    if (!(x + xl >= k) || !(y + yl >= k) || w < x || h < y) return out;
    int32_t x0 = std::max(F::Round(x), 0), y0 = std::max(F::Round(y), 0);
    x0 = std::min(x0, w);
    y0 = std::min(y0, h);
    out.u = static_cast<float>(a.u + (x0 - x) * (a.ul / xl));
    out.v = static_cast<float>(a.v + (y0 - y) * (a.vl / yl));
    const int32_t x1 = std::min(F::Round(static_cast<float>(x + xl)), w);
    const int32_t y1 = std::min(F::Round(static_cast<float>(y + yl)), h);
    const uint32_t du = F::Round(static_cast<float>(scale * (a.ul / xl)));
    const uint32_t dv = F::Round(static_cast<float>(scale * (a.vl / yl)));
    const uint32_t u_start = F::Round(static_cast<float>(scale * out.u)) - du;
    uint32_t vv = F::Round(static_cast<float>(scale * out.v)) - dv;
    if (us < 1 || vs < 1) return out;
    for (int32_t row = y0; row < y1; ++row) {
        vv += dv;
        const uint32_t source_row = ((static_cast<int32_t>(vv) >> 19) & (vs - 1)) * us;
        uint32_t uu = u_start;
        for (int32_t col = x0; col < x1; ++col) {
            uu += du;
            const uint8_t s = source[((static_cast<int32_t>(uu) >> 19) & (us - 1)) + source_row];
            uint8_t& d = out.buffer[CanvasFixture::kGuard + row * w + col];
            if (a.masked == 0)
                d = a.solid != 0 ? static_cast<uint8_t>(a.index) : table[s];
            else if (s != 0)
                d = a.solid != 0 ? static_cast<uint8_t>(a.index) : table[s];
        }
    }
    return out;
}

class BlitTest : public CanvasDrawingTest {
protected:
    // Runs the blit with the lock record of `source` and checks the canvas (guard bytes
    // included) and the two written-back arguments against the model.
    void Blit(const Texture& canvas, const Texture& source, const BlitArgs& a, const uint8_t* table,
              const std::string& what) {
        const uint32_t lock = AllocData(128), cell = AllocData(4);
        WriteWords(cell, {source.texels});
        WriteWords(lock + 96, {cell});
        std::vector<uint8_t> src(static_cast<size_t>(std::max(source.w * source.h, 1)));
        for (size_t i = 0; i < src.size(); ++i) src[i] = ReadGuestU8(source.texels + static_cast<uint32_t>(i));
        const BlitModel want = ModelBlit(Buffer(canvas), canvas.w, canvas.h, src, source.w, source.h, table, a);
        CallThiscall(kBlit, canvas.object,
                     {Bits(a.x), Bits(a.y), Bits(a.xl), Bits(a.yl), Bits(a.u), Bits(a.v), Bits(a.ul), Bits(a.vl),
                      source.object, lock, a.masked, a.solid, a.index | 0x5C5C5C00});
        ASSERT_EQ(Buffer(canvas), want.buffer) << what;
        const uint32_t args = kStackTop - 52;
        EXPECT_EQ(ReadGuestU32(args + 16), Bits(want.u)) << what;
        EXPECT_EQ(ReadGuestU32(args + 20), Bits(want.v)) << what;
    }
    // The table the canvas builds for a source: the nearest canvas index of each source colour.
    std::vector<uint8_t> ExpectedTable(const Texture& canvas, const Texture& source) {
        std::vector<uint8_t> t(256);
        const uint32_t cp = ReadGuestU32(canvas.object + 44), sp = ReadGuestU32(source.object + 44);
        for (uint32_t i = 0; i < 256; ++i) t[i] = Nearest(cp, Colour(sp, i));
        return t;
    }
    void SparseZeros(const Texture& t, uint32_t seed) {
        std::mt19937 rng(seed);
        for (int i = 0; i < t.w * t.h; ++i)
            WriteGuestU8(t.texels + i, rng() % 4 == 0 ? 0 : static_cast<uint8_t>(rng()));
    }
};

TEST_F(BlitTest, RandomRectanglesMatchTheSteps) {
    std::mt19937 rng(210);
    const auto uniform = [&rng](float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(rng() % 4096) / 4096.0f;
    };
    struct Size {
        int w, h, us, vs;
    };
    for (const Size& s : {Size{16, 12, 8, 16}, Size{24, 16, 16, 4}, Size{20, 9, 12, 8}}) {
        const Texture canvas = NewCanvas(s.w, s.h, 4, 4), source = NewTexture(s.us, s.vs, 3, 2, 0x33);
        SparseZeros(source, static_cast<uint32_t>(s.w));
        const std::vector<uint8_t> table = ExpectedTable(canvas, source);
        for (int i = 0; i < 800; ++i) {
            BlitArgs a{uniform(-12, s.w + 4.0f),
                       uniform(-10, s.h + 3.0f),
                       uniform(-3, s.w + 10.0f),
                       uniform(-3, s.h + 8.0f),
                       uniform(-20, 40),
                       uniform(-20, 40),
                       uniform(-8, 40),
                       uniform(-8, 40),
                       static_cast<uint32_t>(rng() % 2),
                       rng() % 3 == 0 ? 1u : 0u,
                       static_cast<uint32_t>(rng() & 0xFF)};
            Blit(canvas, source, a, table.data(), "case " + std::to_string(i));
        }
        // Built once, on the first draw that needed it.
        EXPECT_EQ(std::vector<uint8_t>(table.begin(), table.end()), [&] {
            std::vector<uint8_t> got(256);
            const uint32_t t = TableOf(canvas, source);
            for (uint32_t i = 0; i < 256; ++i) got[i] = ReadGuestU8(t + i);
            return got;
        }());
    }
    EXPECT_EQ(NearestCalls(), 3u * 256);
}

// The Part's edge rows, each from a fresh canvas whose texels are garbage.
TEST_F(BlitTest, EdgeRows) {
    struct Row {
        const char* what;
        BlitArgs a;
        bool builds_table;
    };
    const float t = kThresholdValue;
    const Row rows[] = {
        {"left of the canvas", {-6, 2, 6 + t - 0.001f, 4, 0, 0, 8, 8, 0, 0, 0}, false},
        {"right edge at the threshold", {-6, 2, 6 + t, 4, 0, 0, 8, 8, 0, 0, 0}, true},
        {"above the canvas", {2, -5, 4, 5 + t - 0.001f, 0, 0, 8, 8, 0, 0, 0}, false},
        {"bottom edge at the threshold", {2, -5, 4, 5 + t, 0, 0, 8, 8, 0, 0, 0}, true},
        {"X past the width", {16.25f, 2, 4, 4, 0, 0, 8, 8, 0, 0, 0}, false},
        {"X at the width", {16, 2, 4, 4, 0, 0, 8, 8, 0, 0, 0}, true},
        {"Y past the height", {2, 12.5f, 4, 4, 0, 0, 8, 8, 0, 0, 0}, false},
        {"X and Y below 0", {-3.5f, -2.25f, 9, 7, 1.5f, 2.75f, 6, 5, 0, 0, 0}, true},
        {"past the right and bottom", {11.5f, 8.5f, 9, 7, 0, 0, 9, 7, 0, 0, 0}, true},
        {"XL 0", {3, 3, 0, 5, 0, 0, 4, 4, 0, 0, 0}, true},
        // X + XL out of the integer range: its end converts to 0x80000000, before every start.
        {"right edge out of range", {2, 2, 3e9f, 4, 0, 0, 8, 8, 0, 0, 0}, true},
        {"masked solid, right edge out of range", {2, 2, 3e9f, 4, 0, 0, 8, 8, 1, 1, 0xA7}, false},
        {"YL 0", {3, 3, 5, 0, 0, 0, 4, 4, 0, 0, 0}, true},
        {"source wraps", {0, 0, 16, 12, 6, 13, 40, 30, 0, 0, 0}, true},
        {"masked copy", {1, 1, 14, 10, 0, 0, 8, 16, 1, 0, 0}, true},
        {"plain copy of index 0", {1, 1, 14, 10, 0, 0, 8, 16, 0, 0, 0}, true},
        {"masked solid", {1, 1, 14, 10, 0, 0, 8, 16, 1, 1, 0xA7}, false},
        {"solid without masking", {1, 1, 14, 10, 0, 0, 8, 16, 0, 1, 0x3B}, false},
        // 5.49999994 rounds to 5, its f32 5.5 to 6: the ends are stored as f32 first.
        {"ends rounded from their f32", {4, 4, 1.49999994f, 1.49999994f, 0, 0, 8, 8, 0, 0, 0}, true},
    };
    for (const Row& r : rows) {
        calls.clear();
        const Texture canvas = NewCanvas(16, 12, 4, 4), source = NewTexture(8, 16, 3, 4, 0x44);
        SparseZeros(source, 7);
        const std::vector<uint8_t> table = ExpectedTable(canvas, source);
        Blit(canvas, source, r.a, table.data(), r.what);
        EXPECT_EQ(NearestCalls(), r.builds_table ? 256u : 0u) << r.what;
        EXPECT_EQ(TableOf(canvas, source) != 0, r.builds_table) << r.what;
    }
}

// A source without texels in a dimension draws nothing (its all-ones mask would read
// outside it); the table is still built and the source start still written back.
TEST_F(BlitTest, SourceOfSizeZeroDrawsNothing) {
    for (const auto& [us, vs] : {std::pair{0, 8}, std::pair{8, 0}, std::pair{-4, 8}}) {
        const Texture canvas = NewCanvas(16, 12, 4, 4), source = NewTexture(8, 8, 3, 3, 0x45);
        WriteWords(source.object + 52, {static_cast<uint32_t>(us), static_cast<uint32_t>(vs)});
        const std::vector<uint8_t> before = Buffer(canvas);
        Texture shape = source;
        shape.w = us;
        shape.h = vs;
        const std::vector<uint8_t> table = ExpectedTable(canvas, source);
        Blit(canvas, shape, {-2, 1, 10, 8, 0, 0, 8, 8, 0, 0, 0}, table.data(), "size");
        EXPECT_EQ(Buffer(canvas), before);
    }
}

// A stored table is used again after either palette changed; a second source gets its own.
TEST_F(BlitTest, StoredTableIsReusedAfterAPaletteChange) {
    const Texture canvas = NewCanvas(16, 12, 4, 4), source = NewTexture(8, 8, 3, 3, 0x46),
                  other = NewTexture(8, 8, 3, 3, 0x47);
    const std::vector<uint8_t> table = ExpectedTable(canvas, source);
    Blit(canvas, source, {0, 0, 16, 12, 0, 0, 8, 8, 0, 0, 0}, table.data(), "first");
    WriteWords(canvas.object + 44, {Palette(0x99)});
    const uint32_t changed = Palette(0x98);
    WriteWords(ReadGuestU32(source.object + 44) + 40, {ReadGuestU32(changed + 40)});
    Blit(canvas, source, {0, 0, 16, 12, 2, 1, 8, 8, 0, 0, 0}, table.data(), "stale");
    EXPECT_EQ(NearestCalls(), 256u);
    Blit(canvas, other, {0, 0, 16, 12, 0, 0, 8, 8, 0, 0, 0}, ExpectedTable(canvas, other).data(), "other");
    EXPECT_EQ(NearestCalls(), 512u);
}

// A canvas whose map allocation failed draws with the table it builds and stores nothing:
// the next draw builds it again.
TEST_F(BlitTest, CanvasWithoutAMapBuildsItsTableEachTime) {
    const Texture canvas = NewCanvas(16, 12, 4, 4, false), source = NewTexture(8, 8, 3, 3, 0x48);
    const std::vector<uint8_t> table = ExpectedTable(canvas, source);
    Blit(canvas, source, {0, 0, 16, 12, 0, 0, 8, 8, 0, 0, 0}, table.data(), "first");
    Blit(canvas, source, {1, 0, 15, 12, 0, 0, 8, 8, 0, 0, 0}, table.data(), "second");
    EXPECT_EQ(NearestCalls(), 512u);
    const auto nearest = Calls("nearest");
    for (uint32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(nearest[i].self, ReadGuestU32(canvas.object + 44));
        EXPECT_EQ(nearest[i].args, (std::vector<uint32_t>{Colour(ReadGuestU32(source.object + 44), i), 0}));
    }
}

// An exception passing while the table is built destroys the local array under
// construction (its storage released there and then) and adds no name.
TEST_F(BlitTest, ExceptionDuringTheTableFreesTheLocalArray) {
    const Texture canvas = NewCanvas(16, 12, 4, 4), source = NewTexture(8, 8, 3, 3, 0x49);
    std::vector<uint32_t> freed_at_pass;
    Fake(kNearest, Recording("nearest", 2, [&](GuestContext* c, const std::vector<uint32_t>&) {
             if (NearestCalls() == 9) {
                 const size_t before = allocator_calls.size();
                 PassHostGuards(c, false, true);
                 for (size_t i = before; i < allocator_calls.size(); ++i)
                     if (allocator_calls[i].slot == 1 && allocator_calls[i].size == 0)
                         freed_at_pass.push_back(allocator_calls[i].block);
             }
             return 0u;
         }));
    // The source as its lock leaves it: the texel cell at +96.
    const uint32_t lock = AllocData(128), cell = AllocData(4);
    WriteWords(cell, {source.texels});
    WriteWords(lock + 96, {cell});
    CallThiscall(kBlit, canvas.object, {0, 0, Bits(16), Bits(12), 0, 0, Bits(8), Bits(8), source.object, lock, 0, 0, 0});
    EXPECT_TRUE(history.empty());
    uint32_t table_block = 0;
    for (const AllocatorCall& a : allocator_calls)
        if (a.slot == 1 && a.size == 256 && table_block == 0) table_block = a.result;
    ASSERT_NE(table_block, 0u);
    EXPECT_EQ(freed_at_pass, (std::vector<uint32_t>{table_block}));
}

// The masked solid-colour inner loop entered with its registers: the rest of the row, the
// remaining rows from the frame's locals, then the routine's exit.
TEST_F(BlitTest, SolidLoopEntryFinishesTheRowAndTheRest) {
    const Texture canvas = NewCanvas(16, 12, 4, 4), source = NewTexture(8, 8, 3, 3, 0x4A);
    SparseZeros(source, 11);
    // The frame: 13 arguments, the return marker, the saved ebp, ebx, esi and edi, the host
    // guard, then the locals.
    PrepareCall({0, 0, 0, 0, 0, 0, 0, 0, source.object, 0, 1, 1, 0x6D});
    for (uint32_t r : {0xEB0EB0u, 0xEB1EB1u, 0xE51E51u, 0xED1ED1u}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, r);
    }
    const uint32_t head = ReadGuestU32(kpcr);
    ctx.esp -= 20;
    WriteWords(ctx.esp, {head, 0x10fe8, 0, 0, 0});
    WriteGuestU32(kpcr, ctx.esp);
    ctx.esp -= 348;
    const uint32_t l = ctx.esp;
    const uint32_t du = 0x50000, dv = 0x60000;
    // Rows 3 and 4 remain after the current one (row 2); columns 5 to 10.
    WriteWords(l + 16, {du, 0x10000, dv, 0x180000, 7, 7, 8, 2 * 16, 2, 5, 5, 11});
    WriteWords(l + 64, {0, canvas.texels, source.texels, 16, 1, 1, 0x6D});
    const std::vector<uint8_t> before = Buffer(canvas);
    std::vector<uint8_t> want = before;
    // The current row from column 8 on, with u at 0x1B0000 and the source row 3.
    ctx.ebx = 0x1B0000;
    ctx.ebp = du;
    ctx.ecx = 7;
    ctx.edx = source.texels + 3 * 8;
    ctx.esi = canvas.texels + 2 * 16 + 8;
    ctx.edi = canvas.texels + 2 * 16 + 11;
    ctx.eax = 0xFFFFFF6D;
    uint32_t u = 0x1B0000;
    for (int x = 8; x < 11; ++x) {
        u += du;
        if (ReadGuestU8(source.texels + 3 * 8 + ((u >> 19) & 7)) != 0) want[kGuard + 2 * 16 + x] = 0x6D;
    }
    uint32_t v = 0x180000;
    for (int y = 3; y < 5; ++y) {
        v += dv;
        uint32_t uu = 0x10000;
        for (int x = 5; x < 11; ++x) {
            uu += du;
            if (ReadGuestU8(source.texels + ((v >> 19) & 7) * 8 + ((uu >> 19) & 7)) != 0)
                want[kGuard + y * 16 + x] = 0x6D;
        }
    }
    LookupGuestFunction(kBlitSolidLoop)(&ctx);
    EXPECT_EQ(Buffer(canvas), want);
    EXPECT_EQ(ctx.esp, kStackTop - 52 + 52);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_EQ(ctx.ebp, 0xEB0EB0u);
    EXPECT_EQ(ctx.ebx, 0xEB1EB1u);
    EXPECT_EQ(ctx.esi, 0xE51E51u);
    EXPECT_EQ(ctx.edi, 0xED1ED1u);
}

// ---- tick, post-load and size set-up ----

class CanvasLifecycleTest : public CanvasDrawingTest {
protected:
    // The local copy the post-load should make: each texel from the source at the shifted
    // coordinates, the shift counts modulo 32.
    static std::vector<uint8_t> Enlarged(const std::vector<uint8_t>& source, int cw, int ch, int log2_dw, int log2_dh,
                                         uint8_t source_log2w) {
        std::vector<uint8_t> out(static_cast<size_t>(cw * ch));
        const uint32_t du = static_cast<uint32_t>(log2_dw) & 31, dv = static_cast<uint32_t>(log2_dh) & 31;
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                out[y * cw + x] =
                    source[((static_cast<uint32_t>(y) >> dv) << source_log2w) + (static_cast<uint32_t>(x) >> du)];
        return out;
    }
    std::vector<uint8_t> Bytes(uint32_t at, size_t n) {
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; ++i) out[i] = ReadGuestU8(at + static_cast<uint32_t>(i));
        return out;
    }
};

TEST_F(CanvasLifecycleTest, PostLoadEnlargesTheSourceByPowersOfTwo) {
    struct Case {
        int cw, ch, cl2w, cl2h, sw, sh, sl2w, sl2h;
    };
    // 64 x 64 into 256 x 256 (4 x 4 blocks); a canvas narrower and lower than its source; a
    // canvas of 35 texels over the source's first rows (the copy's block ends inside its padding).
    for (const Case& k : {Case{256, 256, 8, 8, 64, 64, 6, 6}, Case{16, 8, 4, 3, 32, 16, 5, 4},
                          Case{32, 4, 5, 2, 8, 16, 3, 4}, Case{7, 5, 3, 3, 8, 8, 3, 3}}) {
        calls.clear();
        const Texture canvas = NewCanvas(k.cw, k.ch, static_cast<uint8_t>(k.cl2w), static_cast<uint8_t>(k.cl2h));
        const Texture source = NewTexture(k.sw, k.sh, static_cast<uint8_t>(k.sl2w), static_cast<uint8_t>(k.sl2h), 0x61);
        WriteWords(canvas.object + 208, {source.object});
        CallThiscall(kPostLoad, canvas.object);
        const uint32_t copy = ReadGuestU32(canvas.object + 216);
        ASSERT_NE(copy, 0u);
        const std::vector<uint8_t> src = Bytes(source.texels, static_cast<size_t>(k.sw * k.sh));
        EXPECT_EQ(Bytes(copy, static_cast<size_t>(k.cw * k.ch)),
                  Enlarged(src, k.cw, k.ch, k.cl2w - k.sl2w, k.cl2h - k.sl2h, static_cast<uint8_t>(k.sl2w)))
            << k.cw;
        EXPECT_EQ(ReadGuestU8(copy + static_cast<uint32_t>(k.cw * k.ch)), 0) << "nothing written past the copy";
        // The base post-load first, then one lock and unlock at the tick time.
        ASSERT_EQ(calls.size() >= 3, true);
        EXPECT_EQ(calls[0].what, "base post-load");
        EXPECT_EQ(calls[0].self, canvas.object);
        const auto lock = TextureCalls(source.object, "lock"), unlock = TextureCalls(source.object, "unlock");
        ASSERT_EQ(lock.size(), 1u);
        ASSERT_EQ(unlock.size(), 1u);
        EXPECT_EQ(lock[0].args[1], Two(5.28125));
        EXPECT_EQ(lock[0].args[2], High(5.28125));
        EXPECT_EQ(std::vector<uint32_t>(lock[0].args.begin() + 3, lock[0].args.end()), (std::vector<uint32_t>{0, 0}));
        EXPECT_EQ(unlock[0].args[0], lock[0].args[0]);
        // The copy: W x H bytes with the canvas's tag.
        const AllocatorCall& a = allocator_calls.back();
        EXPECT_EQ(a.slot, 0);
        EXPECT_EQ(a.size, static_cast<uint32_t>(k.cw * k.ch));
        EXPECT_EQ(a.tag, 0x2295b8u);
        EXPECT_EQ(a.result, copy);
    }
}

// The palette follows the source once per change of source; a second post-load frees the
// old copy and makes a new one; without a source only the base post-load runs.
TEST_F(CanvasLifecycleTest, PostLoadTakesThePaletteOverOncePerSource) {
    const Texture canvas = NewCanvas(16, 16, 4, 4), first = NewTexture(16, 16, 4, 4, 0x62),
                  second = NewTexture(8, 8, 3, 3, 0x63);
    const uint32_t own = ReadGuestU32(canvas.object + 44);
    WriteWords(canvas.object + 212, {0x0BADC0DE});
    CallThiscall(kPostLoad, canvas.object);
    EXPECT_EQ(ReadWords(canvas.object + 212, 2), (std::vector<uint32_t>{0x0BADC0DE, 0}));
    EXPECT_EQ(ReadGuestU32(canvas.object + 44), own);
    EXPECT_EQ(calls.size(), 1u);

    WriteWords(canvas.object + 208, {first.object});
    CallThiscall(kPostLoad, canvas.object);
    EXPECT_EQ(ReadGuestU32(canvas.object + 44), ReadGuestU32(first.object + 44));
    EXPECT_EQ(ReadGuestU32(canvas.object + 212), first.object);
    const uint32_t copy = ReadGuestU32(canvas.object + 216);
    const uint32_t changed = Palette(0x77);
    WriteWords(canvas.object + 44, {changed});
    CallThiscall(kPostLoad, canvas.object);
    EXPECT_EQ(ReadGuestU32(canvas.object + 44), changed);
    EXPECT_EQ(heap_blocks.count(copy), 0u);  // the old copy went back
    EXPECT_NE(ReadGuestU32(canvas.object + 216), 0u);

    WriteWords(canvas.object + 208, {second.object});
    CallThiscall(kPostLoad, canvas.object);
    EXPECT_EQ(ReadGuestU32(canvas.object + 44), ReadGuestU32(second.object + 44));
    EXPECT_EQ(ReadGuestU32(canvas.object + 212), second.object);
}

// An allocator that fails gives no local copy: the palette still follows the source, and
// nothing is resampled over address 0.
TEST_F(CanvasLifecycleTest, PostLoadWithoutACopyWritesNothing) {
    const Texture canvas = NewCanvas(8, 4, 3, 2), source = NewTexture(8, 4, 3, 2, 0x64);
    WriteWords(canvas.object + 208, {source.object});
    SetSlot(ReadGuestU32(0x2961a0), 0, RecordingAt("failed allocation", 2));
    const std::vector<uint32_t> low = ReadWords(0, 8);
    CallThiscall(kPostLoad, canvas.object);
    EXPECT_EQ(Calls("failed allocation").size(), 1u);
    EXPECT_EQ(ReadGuestU32(canvas.object + 216), 0u);
    EXPECT_EQ(ReadGuestU32(canvas.object + 44), ReadGuestU32(source.object + 44));
    EXPECT_EQ(ReadGuestU32(canvas.object + 212), source.object);
    EXPECT_EQ(ReadWords(0, 8), low);
}

TEST_F(CanvasLifecycleTest, TickLaysTheCopyOverTheTexelsAndTellsTheOwner) {
    const Texture canvas = NewCanvas(7, 5, 3, 3);  // 35 bytes: 8 words and 3 bytes
    const std::vector<uint8_t> drawn = Buffer(canvas);
    // No copy and no notify object: the stamp and the base tick only.
    CallThiscall(kTick, canvas.object, {0xA1A1A1A1});
    EXPECT_EQ(ReadGuestU32(canvas.object + 224), Bits(static_cast<float>(kSeconds)));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "base tick");
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{0xA1A1A1A1}));
    EXPECT_EQ(Buffer(canvas), drawn);

    const uint32_t copy = AllocData(40);
    for (uint32_t i = 0; i < 40; ++i) WriteGuestU8(copy + i, static_cast<uint8_t>(0xC0 + i));
    const uint32_t notify = NewActor();
    SetSlot(notify, 4, RecordingAt("event", 3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                event_block = ReadGuestU32(a[1]);
                return 0u;
            }));
    WriteWords(canvas.object + 204, {notify});
    WriteWords(canvas.object + 216, {copy});
    calls.clear();
    CallThiscall(kTick, canvas.object, {0xB2});
    std::vector<uint8_t> want = drawn;
    for (uint32_t i = 0; i < 35; ++i) want[kGuard + i] = static_cast<uint8_t>(0xC0 + i);
    EXPECT_EQ(Buffer(canvas), want);
    const auto find = Calls("find function"), event = Calls("event");
    ASSERT_EQ(find.size(), 1u);
    EXPECT_EQ(find[0].self, notify);
    EXPECT_EQ(find[0].args, (std::vector<uint32_t>{0x4E4D0A17, 0}));
    ASSERT_EQ(event.size(), 1u);
    EXPECT_EQ(event[0].self, notify);
    EXPECT_EQ(event[0].args[0], 0xF0F1F2F3u);
    EXPECT_EQ(event[0].args[2], 0u);
    EXPECT_EQ(event_block, canvas.object);
    EXPECT_TRUE(asserts.empty());
}

// Without level-0 texels the assertion of line 204 is reported; when it returns the tick
// goes on (and sends its event) but lays no copy over address 0.
TEST_F(CanvasLifecycleTest, TickWithoutTexelsAsserts) {
    const Texture canvas = NewCanvas(4, 4, 2, 2);
    WriteWords(ReadGuestU32(canvas.object + 176) + 36, {0});
    const uint32_t copy = AllocData(16);
    WriteWords(copy, {0x11111111, 0x22222222, 0x33333333, 0x44444444});
    WriteWords(canvas.object + 216, {copy});
    const std::vector<uint32_t> low = ReadWords(0, 4);
    const uint32_t notify = NewActor();
    SetSlot(notify, 4, RecordingAt("event", 3));
    WriteWords(canvas.object + 204, {notify});
    CallThiscall(kTick, canvas.object, {0});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x252780, 0x25278c, 204}));
    EXPECT_EQ(Calls("event").size(), 1u);
    EXPECT_EQ(ReadWords(0, 4), low);
}

TEST_F(CanvasLifecycleTest, InitSizeHandsTheSizeToTheBase) {
    const Texture canvas = NewCanvas(4, 4, 2, 2);
    CallThiscall(kInitSize, canvas.object, {0x140, 0x0C8});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "base init size");
    EXPECT_EQ(calls[0].self, canvas.object);
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{0x140, 0x0C8}));
}

TEST_F(CanvasLifecycleTest, MethodsNameThemselvesInTheErrorHistory) {
    const Texture canvas = NewCanvas(4, 4, 2, 2);
    Fake(kBaseInitSize, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, kBaseInitSize);
             return 0u;
         }));
    Fake(kBasePostLoad, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, kBasePostLoad);
             return 0u;
         }));
    Fake(kBaseTick, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, kBaseTick);
             return 0u;
         }));
    ExpectGuardedRoutinesNameThemselves({
        {"init size", 0x2526e8, kBaseInitSize,
         [&] {
             CallThiscall(kInitSize, canvas.object, {1, 2});
         }},
        {"post-load", 0x252718, kBasePostLoad, [&] { CallThiscall(kPostLoad, canvas.object); }},
        {"tick", 0x252750, kBaseTick, [&] { CallThiscall(kTick, canvas.object, {3}); }},
    });
}

// ---- fills ----

// The fills' steps as written: exits, starts clamped to 0..size - 1, ends to size - 1.
std::vector<uint8_t> ModelFill(std::vector<uint8_t> buffer, int w, int h, float x, float y, float xl, float yl,
                               bool span, uint8_t index) {
    using F = CanvasFixture;
    const double k = F::kThresholdValue;
    if (!(double{x} + xl >= k) || !(span ? double{y} >= k : double{y} + yl >= k) || w < x || h < y) return buffer;
    const auto start = [](int32_t v, int limit) { return std::min(std::max(v, 0), limit - 1); };
    const int32_t x0 = start(F::Round(x), w), x1 = std::min(F::Round(static_cast<float>(double{x} + xl)), w - 1);
    const int32_t y0 = start(F::Round(y), h);
    const int32_t y1 = span ? y0 + 1 : std::min(F::Round(static_cast<float>(double{y} + yl)), h - 1);
    for (int32_t row = y0; row < y1; ++row)
        for (int32_t col = x0; col < x1; ++col) buffer[CanvasFixture::kGuard + row * w + col] = index;
    return buffer;
}

class FillTest : public CanvasDrawingTest {
protected:
    void Fill(const Texture& c, float x, float y, float xl, float yl, bool span, uint32_t index,
              const std::string& what) {
        const std::vector<uint8_t> want =
            ModelFill(Buffer(c), c.w, c.h, x, y, xl, yl, span, static_cast<uint8_t>(index));
        if (span)
            CallThiscall(kFillSpan, c.object, {Bits(x), Bits(y), Bits(xl), index});
        else
            CallThiscall(kFillRect, c.object, {Bits(x), Bits(y), Bits(xl), Bits(yl), index});
        ASSERT_EQ(Buffer(c), want) << what;
    }
};

TEST_F(FillTest, RandomFillsMatchTheSteps) {
    std::mt19937 rng(2060);
    const auto uniform = [&rng](float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(rng() % 8192) / 8192.0f;
    };
    const Texture c = NewCanvas(13, 9, 4, 4);
    for (int i = 0; i < 1500; ++i) {
        // Drawn in order: the arguments of one call have none.
        const float left = uniform(-8, 16), top = uniform(-6, 12), width = uniform(-3, 20), height = uniform(-3, 14);
        const bool flag = rng() % 3 == 0;
        Fill(c, left, top, width, height, flag, 0xFFFF0000u | (rng() & 0xFF), "case " + std::to_string(i));
    }
}

TEST_F(FillTest, EdgeRows) {
    const float t = kThresholdValue;
    struct Row {
        const char* what;
        float x, y, w, h;
        bool span, writes;
    };
    const Row rows[] = {
        {"whole canvas leaves the last column and row", 0, 0, 40, 40, false, true},
        {"left of the canvas", -5, 1, 5 + t - 0.001f, 4, false, false},
        {"right edge at the threshold", -5, 1, 5 + t + 0.75f, 4, false, true},
        {"above the canvas", 1, -5, 4, 5 + t - 0.001f, false, false},
        {"X at the width", 13, 1, 4, 4, false, false},
        {"Y past the height", 1, 9.5f, 4, 4, false, false},
        {"end not past the start", 4.6f, 2, 0.3f, 3, false, false},
        {"span at Y = height writes the last row", 1, 9, 6, 0, true, true},
        {"span past the height", 1, 9.25f, 6, 0, true, false},
        {"span Y below the threshold", 1, t - 0.001f, 6, 0, true, false},
        {"span Y at the threshold writes row 0", 1, t, 6, 0, true, true},
        {"span over the whole width leaves the last column", -3, 4, 40, 0, true, true},
        {"ends rounded from their f32", 4, 4, 1.49999994f, 1.49999994f, false, true},
        {"span end rounded from its f32", 4, 4, 1.49999994f, 0, true, true},
    };
    for (const Row& r : rows) {
        const Texture c = NewCanvas(13, 9, 4, 4);
        const std::vector<uint8_t> before = Buffer(c);
        Fill(c, r.x, r.y, r.w, r.h, r.span, 0x3C3C3CE1, r.what);
        EXPECT_EQ(Buffer(c) != before, r.writes) << r.what;
    }
    // The whole-canvas fill, spelled out.
    const Texture c = NewCanvas(5, 4, 3, 2);
    const std::vector<uint8_t> before = Buffer(c);
    CallThiscall(kFillRect, c.object, {Bits(0), Bits(0), Bits(5), Bits(4), 0x77});
    const std::vector<uint8_t> after = Buffer(c);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(after[kGuard + y * 5 + x], x < 4 && y < 3 ? 0x77 : before[kGuard + y * 5 + x]) << x << "," << y;
}

// The colour natives: the parameters in order, the nearest index in the canvas's palette,
// and the fill with it.
TEST_F(FillTest, ColourNativesFillInTheNearestIndex) {
    const Texture c = NewCanvas(13, 9, 4, 4);
    const uint32_t palette = ReadGuestU32(c.object + 44), colour = 0x80FF4020;
    const uint8_t index = Nearest(palette, colour);
    std::vector<uint8_t> want = ModelFill(Buffer(c), 13, 9, 1.5f, 2.25f, 6, 4, false, index);
    RunNative(kDrawRect, c.object, {{{Bits(1.5f)}}, {{Bits(2.25f)}}, {{Bits(6)}}, {{Bits(4)}}, {{colour}}});
    EXPECT_EQ(Buffer(c), want);
    ASSERT_EQ(steps.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(steps[i].preset[0], 0u);
        EXPECT_EQ(steps[i].destination, steps[0].destination + 4 * i);
    }
    auto nearest = Calls("nearest");
    ASSERT_EQ(nearest.size(), 1u);
    EXPECT_EQ(nearest[0].self, palette);
    EXPECT_EQ(nearest[0].args, (std::vector<uint32_t>{colour, 0}));

    want = ModelFill(Buffer(c), 13, 9, -2, 9, 30, 0, true, index);
    RunNative(kDrawSpan, c.object, {{{Bits(-2)}}, {{Bits(9)}}, {{Bits(30)}}, {{colour}}});
    EXPECT_EQ(Buffer(c), want);
    EXPECT_EQ(steps.size(), 4u);
    // An omitted colour searches for 0.
    calls.clear();
    RunNative(kDrawSpan, c.object, {{{Bits(0)}}, {{Bits(1)}}, {{Bits(3)}}, {}});
    nearest = Calls("nearest");
    ASSERT_EQ(nearest.size(), 1u);
    EXPECT_EQ(nearest[0].args, (std::vector<uint32_t>{0, 0}));
}

// From the fill's pushes: esp = the locals (X, Y, W, H, colour, canvas) under the host
// guard, eax = the index; the fill, then the native's exit.
TEST_F(FillTest, DrawRectEntryAtTheFillsPushes) {
    const Texture c = NewCanvas(13, 9, 4, 4);
    const std::vector<uint8_t> want = ModelFill(Buffer(c), 13, 9, 2, 1, 5, 6, false, 0x4D);
    PrepareCall({AllocData(16), AllocData(16)});
    const uint32_t head = ReadGuestU32(kpcr);
    ctx.esp -= 20;
    WriteWords(ctx.esp, {head, 0x10fe8, 0x2528e8, 0x22f488, 0});
    WriteGuestU32(kpcr, ctx.esp);
    ctx.esp -= 24;
    WriteWords(ctx.esp, {Bits(2), Bits(1), Bits(5), Bits(6), 0xC01C01, c.object});
    ctx.eax = 0x1234564D;
    ctx.ecx = 0xECECECEC;
    LookupGuestFunction(kDrawRectFill)(&ctx);
    EXPECT_EQ(Buffer(c), want);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_TRUE(Calls("nearest").empty());
}

// ---- texture copy ----

TEST_F(CanvasDrawingTest, CopyReplacesEveryTexelFromTheStandIn) {
    const Texture c = NewCanvas(7, 5, 3, 3), texture = NewTexture(7, 5, 3, 3, 0x71),
                  stand_in = NewTexture(7, 5, 3, 3, 0x72);
    WriteWords(texture.object + 156, {stand_in.object});
    const std::vector<uint8_t> before = Buffer(c), from = Buffer(stand_in);
    const uint32_t palette = ReadGuestU32(c.object + 44), palette_colours = ReadGuestU32(palette + 40);
    const std::vector<uint32_t> colours = ReadWords(palette_colours, 256);
    const std::vector<uint32_t> above = ReadWords(kStackTop, 64);
    RunNative(kCopyTexture, c.object, {{{texture.object}}});
    EXPECT_EQ(ReadWords(kStackTop, 64), above) << "the filled lock record lies in the native's own frame";
    std::vector<uint8_t> want = before;
    for (int i = 0; i < 35; ++i) want[kGuard + i] = from[kGuard + i];
    EXPECT_EQ(Buffer(c), want);
    // The canvas keeps its own palette and colours.
    EXPECT_EQ(ReadGuestU32(c.object + 44), palette);
    EXPECT_EQ(ReadWords(palette_colours, 256), colours);
    const auto trail = TextureTrail();
    ASSERT_EQ(trail.size(), 3u);
    EXPECT_EQ(trail[0], std::make_pair(texture.object, std::string("time")));
    EXPECT_EQ(trail[1], std::make_pair(stand_in.object, std::string("lock")));
    EXPECT_EQ(trail[2], std::make_pair(stand_in.object, std::string("unlock")));
    const auto time = TextureCalls(texture.object, "time"), lock = TextureCalls(stand_in.object, "lock");
    EXPECT_EQ(time[0].args, (std::vector<uint32_t>{Two(5.28125), High(5.28125)}));
    EXPECT_EQ(std::vector<uint32_t>(lock[0].args.begin() + 1, lock[0].args.end()),
              (std::vector<uint32_t>{Two(5.28125), High(5.28125), 0, 0}));
    EXPECT_EQ(TextureCalls(stand_in.object, "unlock")[0].args[0], lock[0].args[0]);
    EXPECT_TRUE(Calls("log").empty());
}

TEST_F(CanvasDrawingTest, CopyOfNoTextureOrAnotherSizeOnlyWarns) {
    const Texture c = NewCanvas(7, 5, 3, 3), wider = NewTexture(8, 5, 3, 3, 0x73), lower = NewTexture(7, 4, 3, 2, 0x74);
    const std::vector<uint8_t> before = Buffer(c);
    struct Case {
        uint32_t texture, text;
    };
    for (const Case& k : {Case{0, 0x252860}, Case{wider.object, 0x252808}, Case{lower.object, 0x252808}}) {
        calls.clear();
        const Run r = RunNative(kCopyTexture, c.object, {{{k.texture}}});
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].what, "log");
        EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{r.frame, k.text}));
    }
    EXPECT_EQ(Buffer(c), before);
}

// ---- text size ----

class TextSizeTest : public CanvasDrawingTest {
protected:
    // A font of `per_page` characters per page: pages of glyphs {u, v, width, height}; a page
    // of no glyphs is absent from the count only when `pages` says so.
    uint32_t Font(uint32_t per_page, const std::vector<std::vector<std::array<uint32_t, 4>>>& pages) {
        const uint32_t font = AllocData(64), records = AllocData(16 * static_cast<uint32_t>(pages.size()) + 16);
        WriteWords(font + 40, {per_page, records, static_cast<uint32_t>(pages.size()), 0x7777});
        for (uint32_t p = 0; p < pages.size(); ++p) {
            const uint32_t glyphs = AllocData(16 * static_cast<uint32_t>(pages[p].size()) + 16);
            for (uint32_t g = 0; g < pages[p].size(); ++g)
                WriteWords(glyphs + 16 * g, {pages[p][g][0], pages[p][g][1], pages[p][g][2], pages[p][g][3]});
            WriteWords(records + 16 * p, {0, glyphs, static_cast<uint32_t>(pages[p].size()), 99});
        }
        // Past the count lies a decoy page whose glyphs would count if it were read.
        WriteWords(records + 16 * static_cast<uint32_t>(pages.size()), {0, Decoy(), 4, 99});
        return font;
    }
    uint32_t Decoy() {
        const uint32_t glyphs = AllocData(64);
        for (uint32_t g = 0; g < 4; ++g) WriteWords(glyphs + 16 * g, {70, 71, 40 + g, 50 + g});
        return glyphs;
    }
    // The characters of a text parameter, in a block of the allocator (the native frees it).
    uint32_t Text(std::u16string_view text) {
        const uint32_t allocator = ReadGuestU32(0x2961a0);
        const uint32_t data = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator,
                                           {2 * static_cast<uint32_t>(text.size()) + 2, 0});
        WriteWideText(data, text);
        return data;
    }
};

TEST_F(TextSizeTest, WidthIsTheSumAndHeightTheTallest) {
    // Three glyphs per page; page 1 has two glyphs; character 7 and above have none.
    const uint32_t font = Font(3, {{{1, 2, 5, 9}, {3, 4, 6, 11}, {5, 6, 7, 4}}, {{7, 8, 3, 13}, {9, 10, 2, 12}}});
    struct Case {
        std::u16string text;
        float width, height;
    };
    const Case cases[] = {
        {u"\x0001\x0002", 13, 11},
        {u"\x0001\x0003\x0004", 11, 13},
        {u"\x0005\x0002", 7, 4},        // 5 is glyph 2 of page 1: none
        {u"\x0006\x0009\xFFFF", 0, 0},  // pages beyond the font
        {u"\x0003\x0007\x0001", 9, 13},
        {std::u16string(u"\x0002\x0000\x0001", 3), 7, 4},  // the walk ends at the first 0
    };
    for (const Case& k : cases) {
        const uint32_t width = Variable(), height = Variable();
        RunNative(kTextSize, 0xBADCA7,
                  {{{Text(k.text), static_cast<uint32_t>(k.text.size() + 1), 0x5555}},
                   {{Bits(1.0f)}, width},
                   {{Bits(2.0f)}, height},
                   {{font}}});
        EXPECT_EQ(ReadGuestU32(width), Bits(k.width));
        EXPECT_EQ(ReadGuestU32(height), Bits(k.height));
        ASSERT_EQ(steps.size(), 4u);
        EXPECT_EQ(steps[0].preset, (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(steps[1].preset[0], 0u);
        EXPECT_EQ(steps[2].preset[0], 0u);
        EXPECT_EQ(steps[3].preset[0], 0u);
    }
}

// An empty text (count 0: the game's empty text) measures 0 by 0; without variables only
// the locals change, also with a stale property address; a font of 0 characters per page
// measures 0 by 0.
TEST_F(TextSizeTest, EmptyTextLocalsAndAZeroPerPageFont) {
    const uint32_t font = Font(3, {{{1, 2, 5, 9}}});
    WriteWideText(0x2298a8, u"\x0000");
    const uint32_t width = Variable(), height = Variable();
    RunNative(kTextSize, 0, {{{0, 0, 0}}, {{}, width}, {{}, height}, {{font}}});
    EXPECT_EQ(ReadGuestU32(width), Bits(0));
    EXPECT_EQ(ReadGuestU32(height), Bits(0));
    // The empty text is read: a first character there would count.
    WriteWideText(0x2298a8, u"\x0000");
    const uint32_t stale = Variable();
    WriteWords(kProperty, {stale});
    RunNative(kTextSize, 0, {{{Text(u"\x0001"), 2, 2}}, {{Bits(3.0f)}}, {{Bits(4.0f)}}, {{font}}});
    EXPECT_EQ(ReadWords(stale, 1), (std::vector<uint32_t>{0x7A7A0000}));
    EXPECT_EQ(ReadGuestU32(steps[1].destination), Bits(0));  // character 1 has no glyph
    EXPECT_EQ(ReadGuestU32(steps[2].destination), Bits(0));
    RunNative(kTextSize, 0, {{{Text(u"\x0000"), 2, 2}}, {{}}, {{}}, {{font}}});
    const uint32_t w2 = Variable(), h2 = Variable();
    RunNative(kTextSize, 0, {{{Text(u"\x0000"), 0, 2}}, {{}, w2}, {{}, h2}, {{Font(0, {{{1, 2, 5, 9}}})}}});
    EXPECT_EQ(ReadGuestU32(w2), Bits(0));
    EXPECT_EQ(ReadGuestU32(h2), Bits(0));
    const uint32_t w3 = Variable(), h3 = Variable();
    RunNative(kTextSize, 0, {{{Text(u"\x0000\x0000"), 3, 3}}, {{}, w3}, {{}, h3}, {{Font(0, {{{1, 2, 5, 9}}})}}});
    EXPECT_EQ(ReadGuestU32(w3), Bits(0));
    EXPECT_EQ(ReadGuestU32(h3), Bits(0));
}

// The text's storage goes back when the native ends: count and max cleared, the array
// reallocated to nothing, then destroyed.
TEST_F(TextSizeTest, TextIsReleasedAtTheEnd) {
    const uint32_t chars = Text(u"\x0001\x0002");
    const size_t before = allocator_calls.size();
    RunNative(kTextSize, 0, {{{chars, 3, 3}}, {{}}, {{}}, {{Font(3, {{{1, 2, 5, 9}}})}}});
    ASSERT_GT(allocator_calls.size(), before);
    EXPECT_EQ(allocator_calls[before].slot, 1);
    EXPECT_EQ(allocator_calls[before].block, chars);
    EXPECT_EQ(allocator_calls[before].size, 0u);
    EXPECT_EQ(heap_blocks.count(chars), 0u);
}

TEST_F(TextSizeTest, NoFontWarnsAndWritesNothing) {
    const uint32_t width = Variable(), height = Variable();
    const uint32_t chars = Text(u"ab");
    const Run r = RunNative(kTextSize, 0, {{{chars, 3, 3}}, {{}, width}, {{}, height}, {{0}}});
    EXPECT_EQ(heap_blocks.count(chars), 0u);  // the text is destroyed on this path too
    const auto log = Calls("log");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].args, (std::vector<uint32_t>{r.frame, 0x247090}));
    EXPECT_EQ(ReadWords(width, 1), (std::vector<uint32_t>{0x7A7A0000}));
    EXPECT_EQ(ReadWords(height, 1), (std::vector<uint32_t>{0x7A7A0000}));
}

// An exception passing a native names it and its script location; the text size's text is
// destroyed by its unwind action.
TEST_F(TextSizeTest, NativesNameThemselves) {
    Fake(0x36be0, Recording("full name", 1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x2528a0u; }));
    const auto passing = [this](GuestContext* c, const std::vector<uint32_t>&) {
        PassHostGuards(c, false, true);
        return 0u;
    };
    Fake(kNearest, Recording("nearest", 2, passing));
    Fake(kLogf, Cdecl(2, passing));
    const Texture c = NewCanvas(7, 5, 3, 3), texture = NewTexture(7, 5, 3, 3, 0x75);
    SetSlot(texture.object, 31, RecordingAt("time", 2, passing));
    const uint32_t node = AllocData(128);
    const auto with_node = [this, node] { WriteWords(steps.back().frame + 4, {node}); };
    struct Case {
        uint32_t native, name;
        std::vector<Param> params;
    };
    const std::vector<uint32_t> text = {Text(u"ab"), 3, 3};
    const Case cases[] = {
        {kCopyTexture, 0x2527b8, {{{texture.object}, 0, with_node}}},
        {kDrawSpan, 0x2528a0, {{{Bits(1.0f)}, 0, with_node}, {}, {}, {}}},
        {kDrawRect, 0x2528e8, {{{Bits(1.0f)}, 0, with_node}, {}, {}, {}, {}}},
        {kTextSize, 0x252928, {{text, 0, with_node}, {}, {}, {{0}}}},
    };
    for (const Case& k : cases) {
        history.clear();
        RunNative(k.native, c.object, k.params);
        ASSERT_EQ(history.size(), 2u) << std::hex << k.native;
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], k.name);
        EXPECT_EQ(history[1].args[0], 0x22f488u);
    }
    EXPECT_EQ(heap_blocks.count(text[0]), 0u);
}

}  // namespace TW_TEST_FILE_ID
