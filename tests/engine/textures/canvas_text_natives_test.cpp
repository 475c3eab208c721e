// The canvas's drawing natives and glyph strings over a recording fake of the tile blit:
// the glyphs' rectangles, the page locks, the skipped characters, the solid colour and the
// natives' parameters, warnings and guards.
#include "canvas_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kDrawTile = 0xf78a0, kGlyphString = 0xf7bb0, kDrawText = 0xf7d70, kDrawColouredText = 0xf7f00,
                   kColouredTextColour = 0xf7fcf, kBlit = 0xf73b0;

class CanvasTextTest : public CanvasFixture {
protected:
    void SetUp() override {
        CanvasFixture::SetUp();
        step_return_span = 0x160;  // the coloured text's calls from its colour fetch on lie past 0xf7fcf
        Fake(kBlit, Recording("blit", 13, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 if (pass_in_blit) PassHostGuards(c, false, true);
                 return 0u;
             }));
        Fake(0x36be0, Recording("full name", 1, [](GuestContext*, const std::vector<uint32_t>&) { return 0x2529acu; }));
        canvas = NewTexture(32, 16, 5, 4, 0x81);
        WriteFloat(canvas.object + 224, 9.40625f);
        // Four characters per page: page 0 with glyphs 0-3, page 1 without a texture, page 2
        // with two glyphs (characters 8 and 9; 10 and 11 have none).
        page0 = NewTexture(64, 64, 6, 6, 0x82);
        page2 = NewTexture(64, 64, 6, 6, 0x83);
        font = Font(4, {{page0.object, {{1, 2, 5, 9}, {11, 12, 6, 10}, {21, 22, 7, 11}, {31, 32, 8, 12}}},
                        {0, {{41, 42, 9, 13}}},
                        {page2.object, {{51, 52, 3, 14}, {61, 62, 4, 15}}}});
    }
    struct Page {
        uint32_t texture;
        std::vector<std::array<uint32_t, 4>> glyphs;
    };
    uint32_t Font(uint32_t per_page, const std::vector<Page>& pages) {
        const uint32_t f = AllocData(64), records = AllocData(16 * static_cast<uint32_t>(pages.size()) + 16);
        WriteWords(f + 40, {per_page, records, static_cast<uint32_t>(pages.size()), 0x6666});
        for (uint32_t p = 0; p < pages.size(); ++p) {
            const uint32_t glyphs = AllocData(16 * static_cast<uint32_t>(pages[p].glyphs.size()) + 16);
            for (uint32_t g = 0; g < pages[p].glyphs.size(); ++g) {
                const auto& q = pages[p].glyphs[g];
                WriteWords(glyphs + 16 * g, {q[0], q[1], q[2], q[3]});
            }
            WriteWords(records + 16 * p, {pages[p].texture, glyphs, static_cast<uint32_t>(pages[p].glyphs.size()), 88});
        }
        // Past the count lies a decoy page (a texture and glyphs) that would draw if it were read.
        const uint32_t decoy = AllocData(64);
        for (uint32_t g = 0; g < 4; ++g) WriteWords(decoy + 16 * g, {70, 71, 40 + g, 50 + g});
        WriteWords(records + 16 * static_cast<uint32_t>(pages.size()), {page0.object, decoy, 4, 88});
        return f;
    }
    uint32_t Chars(std::u16string_view text) {
        const uint32_t data = AllocData(2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(data, text);
        return data;
    }
    // The text parameter's words: characters in a block of the allocator, count, max.
    std::vector<uint32_t> TextParam(std::u16string_view text) {
        const uint32_t allocator = ReadGuestU32(0x2961a0);
        const uint32_t size = 2 * static_cast<uint32_t>(text.size()) + 2;
        const uint32_t data = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {size, 0});
        WriteWideText(data, text);
        return {data, static_cast<uint32_t>(text.empty() ? 0 : text.size() + 1),
                static_cast<uint32_t>(text.size() + 1)};
    }
    // The blit arguments of a glyph at x, y: its rectangle in floats, the page, masked.
    static std::vector<uint32_t> GlyphBlit(int32_t x, int32_t y, std::array<uint32_t, 4> g, uint32_t page,
                                           uint32_t lock, uint32_t solid, uint32_t index) {
        const auto f = [](int32_t v) { return Bits(static_cast<float>(v)); };
        return {f(x),
                f(y),
                f(static_cast<int32_t>(g[2])),
                f(static_cast<int32_t>(g[3])),
                f(static_cast<int32_t>(g[0])),
                f(static_cast<int32_t>(g[1])),
                f(static_cast<int32_t>(g[2])),
                f(static_cast<int32_t>(g[3])),
                page,
                lock,
                1,
                solid,
                index};
    }
    uint32_t GlyphString(uint32_t text, uint32_t f, uint32_t x, uint32_t y, uint32_t solid, uint32_t index) {
        ctx.eax = text;
        PrepareCall({canvas.object, f, x, y, solid, index});
        ctx.eax = text;
        LookupGuestFunction(kGlyphString)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 24);
        EXPECT_EQ(ctx.ebx, 0xB0B0B0B0u);
        return ctx.eax;
    }
    Texture canvas{}, page0{}, page2{};
    uint32_t font = 0;
    bool pass_in_blit = false;
};

TEST_F(CanvasTextTest, GlyphStringDrawsEachGlyphAndLocksOnePageAtATime) {
    // 0, 1 on page 0; 4 on page 1 (no texture); 8 on page 2; 10 (no glyph); 14 (no page
    // beyond the count... page 3); 3 back on page 0; 9 on page 2.
    const uint32_t text = Chars(u"\x0001\x0002\x0004\x0008\x000A\x000E\x0003\x0009");
    const uint32_t advance = GlyphString(text, font, static_cast<uint32_t>(-7), 5, 0, 0xEE);
    const auto blits = Calls("blit");
    ASSERT_EQ(blits.size(), 5u);
    const uint32_t lock = blits[0].args[9];
    EXPECT_EQ(blits[0].args, GlyphBlit(-7, 5, {11, 12, 6, 10}, page0.object, lock, 0, 0));
    EXPECT_EQ(blits[1].args, GlyphBlit(-1, 5, {21, 22, 7, 11}, page0.object, lock, 0, 0));
    EXPECT_EQ(blits[2].args, GlyphBlit(6, 5, {51, 52, 3, 14}, page2.object, lock, 0, 0));
    EXPECT_EQ(blits[3].args, GlyphBlit(9, 5, {31, 32, 8, 12}, page0.object, lock, 0, 0));
    EXPECT_EQ(blits[4].args, GlyphBlit(17, 5, {61, 62, 4, 15}, page2.object, lock, 0, 0));
    for (const Seen& b : blits) EXPECT_EQ(b.self, canvas.object);
    EXPECT_EQ(advance, 6u + 7 + 3 + 8 + 4);
    const std::vector<std::pair<uint32_t, std::string>> trail{
        {page0.object, "lock"}, {page0.object, "unlock"}, {page2.object, "lock"}, {page2.object, "unlock"},
        {page0.object, "lock"}, {page0.object, "unlock"}, {page2.object, "lock"}, {page2.object, "unlock"}};
    EXPECT_EQ(TextureTrail(), trail);
    for (uint32_t page : {page0.object, page2.object}) {
        for (const Seen& l : TextureCalls(page, "lock"))
            EXPECT_EQ(l.args, (std::vector<uint32_t>{lock, Two(kSeconds), High(kSeconds), 0, 0}));
        for (const Seen& u : TextureCalls(page, "unlock")) EXPECT_EQ(u.args, (std::vector<uint32_t>{lock}));
    }
}

TEST_F(CanvasTextTest, GlyphStringSolidEmptyAndZeroPerPage) {
    // One page for the whole text: locked once, unlocked once; solid with the index.
    EXPECT_EQ(GlyphString(Chars(u"\x0001\x0001"), font, 3, static_cast<uint32_t>(-2), 0x100, 0x5D), 12u);
    const auto blits = Calls("blit");
    ASSERT_EQ(blits.size(), 2u);
    EXPECT_EQ(blits[1].args, GlyphBlit(9, -2, {11, 12, 6, 10}, page0.object, blits[1].args[9], 1, 0x5D));
    EXPECT_EQ(TextureTrail().size(), 2u);
    calls.clear();
    EXPECT_EQ(GlyphString(Chars(u""), font, 3, 4, 1, 1), 0u);
    EXPECT_TRUE(calls.empty());
    // A font of 0 characters per page draws nothing.
    const uint32_t chars = Chars(u"\x0001\x0002"), empty_font = Font(0, {{page0.object, {{1, 2, 5, 9}}}});
    EXPECT_EQ(GlyphString(chars, empty_font, 3, 4, 0, 0), 0u);
    EXPECT_TRUE(calls.empty());
}

// The tile native: time update and lock of the stand-in at the canvas's tick time, a second
// time update, the blit from the stand-in of then, the unlock of the first.
TEST_F(CanvasTextTest, DrawTileLocksOnceAndBlitsTheStandIn) {
    const Texture texture = NewTexture(16, 16, 4, 4, 0x84), first = NewTexture(16, 16, 4, 4, 0x85),
                  second = NewTexture(16, 16, 4, 4, 0x86);
    WriteWords(texture.object + 156, {first.object});
    SetSlot(first.object, 22,
            RecordingAt(names[first.object] + " lock", 5, [&](GuestContext*, const std::vector<uint32_t>&) {
                WriteWords(texture.object + 156, {second.object});
                return 0u;
            }));
    std::vector<Param> params;
    const float values[] = {1.5f, -2.25f, 30.5f, 12.75f, 3.125f, 4.0625f, 16.5f, 8.25f};
    for (float v : values) params.push_back({{Bits(v)}});
    params.push_back({{texture.object}});
    params.push_back({{0x00000101}});
    RunNative(kDrawTile, canvas.object, params);
    for (const Step& s : steps) EXPECT_EQ(s.preset[0], 0u);
    const auto blits = Calls("blit");
    ASSERT_EQ(blits.size(), 1u);
    EXPECT_EQ(blits[0].self, canvas.object);
    const uint32_t lock = blits[0].args[9];
    std::vector<uint32_t> want;
    for (float v : values) want.push_back(Bits(v));
    for (uint32_t w : {second.object, lock, 0x00000101u, 0u, 0u}) want.push_back(w);
    EXPECT_EQ(blits[0].args, want);
    const std::vector<std::pair<uint32_t, std::string>> trail{
        {texture.object, "time"}, {first.object, "lock"}, {texture.object, "time"}, {first.object, "unlock"}};
    EXPECT_EQ(TextureTrail(), trail);
    const double t = 9.40625;
    for (const Seen& s : TextureCalls(texture.object, "time"))
        EXPECT_EQ(s.args, (std::vector<uint32_t>{Two(t), High(t)}));
    EXPECT_EQ(Calls(names[first.object] + " lock")[0].args, (std::vector<uint32_t>{lock, Two(t), High(t), 0, 0}));
    EXPECT_EQ(TextureCalls(first.object, "unlock")[0].args, (std::vector<uint32_t>{lock}));
}

TEST_F(CanvasTextTest, MissingTextureOrFontWarnsAfterTheParameters) {
    std::vector<Param> tile(8, Param{{Bits(1.0f)}});
    tile.push_back({{0}});
    tile.push_back({{1}});
    Run r = RunNative(kDrawTile, canvas.object, tile);
    ASSERT_EQ(Calls("log").size(), 1u);
    EXPECT_EQ(Calls("log")[0].args, (std::vector<uint32_t>{r.frame, 0x246bdc}));
    for (uint32_t native : {kDrawText, kDrawColouredText}) {
        calls.clear();
        std::vector<Param> text{{{Bits(1.0f)}}, {{Bits(2.0f)}}, {TextParam(u"ab")}, {{0}}};
        if (native == kDrawColouredText) text.push_back({{0x123456}});
        r = RunNative(native, canvas.object, text);
        ASSERT_EQ(Calls("log").size(), 1u);
        EXPECT_EQ(Calls("log")[0].args, (std::vector<uint32_t>{r.frame, 0x247274}));
        EXPECT_TRUE(Calls("blit").empty());
        EXPECT_TRUE(Calls("nearest").empty());
        EXPECT_EQ(heap_blocks.count(steps[2].destination), 0u);
    }
    EXPECT_TRUE(TextureTrail().empty());
}

// The text natives round X and Y (ties to even) and draw the text's characters, or the
// game's empty text when its count is 0; the coloured one in the colour's nearest index.
TEST_F(CanvasTextTest, TextNativesDrawAtTheRoundedPosition) {
    const uint32_t palette = ReadGuestU32(canvas.object + 44);
    WriteWideText(0x2298a8, u"\x0008");  // stands for the empty text: page 2's first glyph
    struct Case {
        uint32_t native;
        float x, y;
        std::u16string text;
        int32_t want_x, want_y;
        std::array<uint32_t, 4> glyph;
        uint32_t page;
    };
    const Case cases[] = {
        {kDrawText, 2.5f, -3.5f, u"\x0002", 2, -4, {21, 22, 7, 11}, 0},
        {kDrawText, 3.5f, 7.49f, u"", 4, 7, {51, 52, 3, 14}, 2},
        {kDrawColouredText, -0.5f, 1.5f, u"\x0003", 0, 2, {31, 32, 8, 12}, 0},
        {kDrawColouredText, 5.25f, 6.75f, u"", 5, 7, {51, 52, 3, 14}, 2},
    };
    for (const Case& k : cases) {
        calls.clear();
        std::vector<Param> params{{{Bits(k.x)}}, {{Bits(k.y)}}, {TextParam(k.text)}, {{font}}};
        const uint32_t colour = 0x00C0FFEE;
        if (k.native == kDrawColouredText) params.push_back({{colour}});
        RunNative(k.native, canvas.object, params);
        for (const Step& s : steps) EXPECT_EQ(s.preset[0], 0u);
        EXPECT_EQ(steps[2].preset, (std::vector<uint32_t>{0, 0, 0}));  // the whole text starts empty
        const bool coloured = k.native == kDrawColouredText;
        const auto blits = Calls("blit");
        ASSERT_EQ(blits.size(), 1u);
        const uint32_t page = k.page == 0 ? page0.object : page2.object;
        EXPECT_EQ(blits[0].args, GlyphBlit(k.want_x, k.want_y, k.glyph, page, blits[0].args[9], coloured ? 1 : 0,
                                           coloured ? Nearest(palette, colour) : 0));
        if (coloured) {
            const auto nearest = Calls("nearest");
            ASSERT_EQ(nearest.size(), 1u);
            EXPECT_EQ(nearest[0].self, palette);
            EXPECT_EQ(nearest[0].args, (std::vector<uint32_t>{colour, 0}));
        }
        EXPECT_EQ(heap_blocks.count(steps[2].destination), 0u);
    }
}

// At the fetch of the colour: esp = the text's unwind registration, the locals (X, Y, the
// text, the font, the colour, the canvas, the frame) above it, then the host guard.
TEST_F(CanvasTextTest, ColouredTextEntryAtTheColourFetch) {
    const uint32_t code = AllocData(8), frame = AllocData(32);
    const uint8_t bytes[3] = {0x71, 0x16, 0xEE};
    WriteBytes(code, bytes, 3);
    WriteWords(frame, {0xF0F0F0F0, 0x40DE0000, frame_object, code});
    const uint32_t colour = 0x00ABCDEF;
    WriteWords(kNativeTable + 4 * 0x71,
               {FakeAt(Stdcall(2, [this, colour](GuestContext* c, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(c->ecx, frame_object);
                   EXPECT_GT(ReadGuestU32(c->esp), kColouredTextColour);
                   EXPECT_EQ(ReadGuestU32(a[1]), 0u);
                   WriteGuestU32(a[1], colour);
                   return 0u;
               }))});
    PrepareCall({frame, AllocData(16)});
    const uint32_t head = ReadGuestU32(kpcr);
    ctx.esp -= 20;
    WriteWords(ctx.esp, {head, 0x10fe8, 0x2529ec, 0x22f488, frame});
    const uint32_t guard = ctx.esp;
    ctx.esp -= 36;
    const uint32_t locals = ctx.esp;
    WriteWords(locals, {Bits(6.0f), Bits(2.0f), 0, 0, 0, font, 0x5A5A5A5A, canvas.object, frame});
    ctx.esp -= 16;
    WriteWords(ctx.esp, {guard, 0x10fe0, 0x12000, locals + 8});
    WriteGuestU32(kpcr, ctx.esp);
    WriteWideText(0x2298a8, u"\x0009");
    ctx.ecx = 0xECECECEC;
    LookupGuestFunction(kColouredTextColour)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 2);
    const auto blits = Calls("blit");
    ASSERT_EQ(blits.size(), 1u);
    EXPECT_EQ(blits[0].args, GlyphBlit(6, 2, {61, 62, 4, 15}, page2.object, blits[0].args[9], 1,
                                       Nearest(ReadGuestU32(canvas.object + 44), colour)));
}

// An exception passing a text native from the blit destroys the text and names the native
// and its script location.
TEST_F(CanvasTextTest, TextNativesNameThemselvesAndFreeTheText) {
    pass_in_blit = true;
    struct Case {
        uint32_t native, name;
    };
    for (const Case& k : {Case{kDrawText, 0x2529ac}, Case{kDrawColouredText, 0x2529ec}, Case{kDrawTile, 0x25296c}}) {
        history.clear();
        std::vector<Param> params{{{Bits(1.0f)}}, {{Bits(2.0f)}}, {TextParam(u"\x0001")}, {{font}}};
        if (k.native == kDrawColouredText) params.push_back({{7}});
        if (k.native == kDrawTile) {
            params.assign(8, Param{{Bits(1.0f)}});
            params.push_back({{page0.object}});
            params.push_back({{0}});
        }
        // The frame's node, which the location line reads.
        const uint32_t node = AllocData(128);
        params[0].during = [this, node] { WriteWords(steps.back().frame + 4, {node}); };
        const uint32_t chars = params[2].words[0];
        const bool text = k.native != kDrawTile;
        RunNative(k.native, canvas.object, params);
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], k.name);
        EXPECT_EQ(history[1].args[0], 0x22f488u);
        if (text) EXPECT_EQ(heap_blocks.count(chars), 0u);
    }
}

}  // namespace TW_TEST_FILE_ID
