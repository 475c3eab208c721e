// Bitmap fonts: a font bundle written in the test to the file format, loaded through the
// runtime's streams over host files; text drawn into recording vertex buffers and checked
// against the layout formula evaluated here; measuring, batching and the failure codes.
#include <cmath>
#include <map>
#include <string>

#include "file_fakes.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"

namespace {

constexpr uint32_t kConstruct = 0x17bd10, kLoad = 0x17bd60, kRelease = 0x17be20, kDestruct = 0x17c1c0,
                   kDrawText = 0x17c240, kExtent = 0x17beb0, kBegin = 0x17bfd0, kEnd = 0x17c210, kFlush = 0x17c030,
                   kBundleLoad = 0x17c740, kHeaderSize = 0x17c6e0, kLocate = 0x17c8e0;
constexpr uint32_t kCreateVb = 0x1aee10, kLockVb = 0x1aee70, kBusy = 0x1b0bd0, kReleaseResource = 0x1b0b80,
                   kRegister = 0x1b0c60, kGetType = 0x1b0980, kPhysAlloc = 0x1b1020, kPhysFree = 0x1b1040,
                   kSetTexture = 0x1b0160, kStream = 0x1b4020, kShader = 0x1b43e0, kPixelShader = 0x1b4630,
                   kPut2 = 0x1b11e0, kFill = 0x1b17a0, kCull = 0x1b1480, kZ = 0x1b1f70, kStencil = 0x1b2010,
                   kMethod320 = 0x1b13b0, kTexcoord = 0x1b1910, kDraw = 0x1b2530, kFloor = 0x1900a1,
                   kDebugPrint = 0x17da62, kDebugWide = 0x17da94;

constexpr float kHalfValue = 0.4375f, kUnitValue = 1.125f, kWidthStartValue = 0.0625f;
constexpr uint32_t kGlyphHeight = 17, kTexW = 128, kTexH = 32, kFirst = 32, kLast = 0x7E;

struct DrawCall {
    uint32_t primitive, start, count, buffer;
    std::vector<float> vertices;  // 7 words a vertex (the colour as its bits)
};

class FontTest : public FileFixture {
protected:
    void SetUp() override {
        FileFixture::SetUp();
        InstallAllocator();
        WriteFloat(0x22f334, kHalfValue);
        WriteFloat(0x22f1d4, kUnitValue);
        WriteFloat(0x22a038, kWidthStartValue);
        WriteText(0x2631e4, "rb");
        WriteWideText(0x263190, u"not a bundle");
        WriteText(0x26315c, "bad font version");
        WriteText(0x2631e8, "missing argument");
        WriteText(0x263214, "no file %s");
        WriteText(0x263248, "%s%s");
        WriteText(0x2bc4f0, "d:\\media\\");
        // Types 3-9: 12, 20, 0, 20, 12, 0, 20 bytes of header.
        WriteWords(0x17c708, {0x17c6ff, 0x17c6f9, 0x17c705, 0x17c6f9, 0x17c6ff, 0x17c705, 0x17c6f9});

        Fake(kGetType, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>& a) {
                 return ReadGuestU32(a[0]) >> 24;  // the tests keep the type in the top byte
             }));
        Fake(kRegister, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 registered.push_back({a[0], a[1]});
                 return 0u;
             }));
        Fake(kPhysAlloc, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], 0x80u);
                 physical_bytes = a[0];
                 return physical = fail_physical ? 0u : AllocData(a[0] + 16);
             }));
        Fake(kPhysFree, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 events.push_back("physical free " + std::to_string(a[0] == physical));
                 return 0u;
             }));
        Fake(kCreateVb, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(std::vector<uint32_t>(a.begin(), a.end() - 1), (std::vector<uint32_t>{0x1C000, 8, 0, 0}));
                 ++vb_creates;
                 if (vb_results.size() > buffers.size() && vb_results[buffers.size()] != 0)
                     return vb_results[buffers.size()];
                 uint32_t vb = 0xB0000000 + static_cast<uint32_t>(buffers.size()) + 1;
                 buffers[vb] = AllocData(0x1C000 + 64);
                 WriteWords(a[4], {vb});
                 return 0u;
             }));
        Fake(kLockVb, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1] | a[2] | a[4], 0u);
                 events.push_back("lock " + std::to_string(a[0] & 0xF));
                 locked = a[0];
                 WriteWords(a[3], {buffers.at(a[0])});
                 return 0u;
             }));
        Fake(kBusy, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) { return busy; }));
        Fake(kReleaseResource, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 events.push_back("release " + std::to_string(a[0]));
                 return 0u;
             }));
        auto record = [this](const char* name, int n) {
            return Stdcall(n, [this, name](GuestContext*, const std::vector<uint32_t>& a) {
                std::string s = name;
                for (uint32_t v : a) s += " " + std::to_string(v);
                flush_calls.push_back(s);
                return 0u;
            });
        };
        Fake(kSetTexture, record("texture", 2));
        Fake(kStream, record("stream", 3));
        Fake(kShader, record("shader", 1));
        Fake(kPixelShader, record("pixel", 1));
        Fake(kFill, record("fill", 1));
        Fake(kCull, record("cull", 1));
        Fake(kZ, record("z", 1));
        Fake(kStencil, record("stencil", 1));
        Fake(kMethod320, record("m320", 1));
        Fake(kTexcoord, record("texcoord", 2));
        Fake(kPut2, [this](GuestContext* c) {
            flush_calls.push_back("put " + std::to_string(c->ecx) + " " + std::to_string(c->edx));
            c->esp += 4;
        });
        Fake(kDraw, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 DrawCall d{a[0], a[1], a[2], locked, {}};
                 d.vertices.resize(7 * a[2]);
                 std::memcpy(d.vertices.data(), GuestPtr(buffers.at(locked)), 28 * a[2]);
                 draws.push_back(std::move(d));
                 flush_calls.push_back("draw");
                 return 0u;
             }));
        Fake(kFloor, [](GuestContext* c) {
            guest::FpuPush(c, std::floor(ReadGuest<double>(c->esp + 4)));
            c->esp += 4;
        });
        Fake(kDebugPrint, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 debug.push_back(ReadText(a[0]));
                 return 0u;
             }));
        Fake(kDebugWide, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::u16string w = ReadWideText(a[0]);
                 debug.push_back(std::string(w.begin(), w.end()));
                 return 0u;
             }));
        font = AllocData(80);
        CallThiscall(kConstruct, font);
        name = AllocData(64);
        WriteText(name, "tiny.xpr");
    }

    // A glyph for each code in [first, last]: distinctive offsets, widths and advances.
    struct GlyphData {
        float l, t, r, b;
        int16_t offset, width, advance;
    };
    static GlyphData GlyphFor(uint32_t c) {
        const float base = static_cast<float>(c - kFirst);
        return {base / 97.0f, 0.015625f * (c % 7), base / 97.0f + 0.03f, 0.2f + 0.015625f * (c % 7),
                static_cast<int16_t>(static_cast<int>(c % 3) - 1), static_cast<int16_t>(5 + c % 4),
                static_cast<int16_t>(7 + c % 5)};
    }
    // The bundle: a 20-byte texture header (type 4), the font-data block, texture data.
    std::string Bundle(uint32_t version = 4, uint32_t magic = 0x30525058) {
        std::string headers;
        auto word = [&](std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
        auto half = [&](std::string& s, uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); };
        word(headers, 0x04000001);  // texture header, type 4 in the top byte
        word(headers, 0x00000100);  // data offset
        word(headers, 0);
        word(headers, 0);
        word(headers, 0);
        std::string block;
        word(block, version);
        word(block, kGlyphHeight);
        word(block, kTexW);
        word(block, kTexH);
        word(block, 0xAAAAAAAA);
        half(block, kFirst);
        half(block, kLast);
        word(block, 0xBBBBBBBB);
        for (uint32_t c = kFirst; c <= kLast; ++c) {
            GlyphData g = GlyphFor(c);
            for (float f : {g.l, g.t, g.r, g.b}) block.append(reinterpret_cast<const char*>(&f), 4);
            half(block, static_cast<uint16_t>(g.offset));
            half(block, static_cast<uint16_t>(g.width));
            half(block, static_cast<uint16_t>(g.advance));
            half(block, 0xCCCC);
        }
        std::string user;
        word(user, 0x80000000);
        word(user, static_cast<uint32_t>(block.size()));
        headers += user + block;
        const std::string data(0x300, '\x5A');
        const uint32_t header_size = 12 + static_cast<uint32_t>(headers.size());
        std::string file;
        word(file, magic);
        word(file, header_size + static_cast<uint32_t>(data.size()));
        word(file, header_size);
        return file + headers + data;
    }
    uint32_t Load() {
        files["d:\\media\\tiny.xpr"] = Bundle();
        return CallThiscall(kLoad, font, {0xDE71CE, name});
    }
    uint32_t Word(uint32_t offset) { return ReadGuestU32(font + offset); }
    uint32_t Draw(std::u16string_view text, float x, float y, uint32_t colour, uint32_t flags) {
        uint32_t t = AllocData(static_cast<uint32_t>(text.size() * 2 + 2));
        WriteWideText(t, text);
        uint32_t xw, yw;
        std::memcpy(&xw, &x, 4);
        std::memcpy(&yw, &y, 4);
        return CallThiscall(kDrawText, font, {xw, yw, colour, t, flags});
    }
    std::pair<float, float> Measure(std::u16string_view text, uint32_t first_line, uint32_t* result = nullptr) {
        uint32_t t = AllocData(static_cast<uint32_t>(text.size() * 2 + 2));
        WriteWideText(t, text);
        uint32_t out = AllocData(8);
        WriteFloat(out, 1e30f);  // the outputs start at 0 whatever they held
        WriteFloat(out + 4, 1e30f);
        uint32_t r = CallThiscall(kExtent, font, {t, out, out + 4, first_line});
        if (result) *result = r;
        return {ReadGuest<float>(out), ReadGuest<float>(out + 4)};
    }

    // The measuring formula: the line width and the total height are sums that the
    // description stores nowhere but in the two outputs, so they are rounded only there;
    // the addend (f32)(glyph height + 1) is rounded as given.
    static std::pair<float, float> Measured(std::u16string_view s, bool first_line, float start = kWidthStartValue,
                                            uint32_t glyph_height = kGlyphHeight) {
        const double line = static_cast<float>(glyph_height + 1);
        double w = start, h = line;
        float mw = 0, mh = 0;
        for (char16_t c : s) {
            if (c == 10) {
                if (first_line) break;
                w = start;
                h += line;
            }
            if (c >= kFirst && c <= kLast) {
                GlyphData g = GlyphFor(c);
                w += g.offset + g.advance;
                if (w > mw) mw = static_cast<float>(w);
                if (h > mh) mh = static_cast<float>(h);
            }
        }
        return {mw, mh};
    }
    // The layout formula: the quads of one text, as the font draws them.
    static std::vector<float> Expected(std::u16string_view text, float x, float y, uint32_t colour, uint32_t flags) {
        const double k = kHalfValue, u = kUnitValue;
        auto measure = [](std::u16string_view s, bool first_line) { return Measured(s, first_line); };
        std::vector<float> out;
        // The cursor is stored nowhere by the description: it moves at x87 precision.
        double cx = x, cy = y;
        if (flags & 4) cy = std::floor(y - k * measure(text, false).second);
        bool new_line = true;
        for (size_t i = 0; i < text.size(); ++i) {
            char16_t c = text[i];
            if (new_line) {
                if (flags & 3) {
                    float lw = measure(text.substr(i), true).first;
                    if (flags & 1) cx = std::floor(static_cast<double>(x) - lw);
                    if (flags & 2) cx = std::floor(x - k * lw);
                }
                new_line = false;
            }
            if (c == 10) {
                cx = x;
                cy = cy + static_cast<double>(kGlyphHeight);
                new_line = true;
            }
            if (c >= kFirst && c <= kLast) {
                GlyphData g = GlyphFor(c);
                cx = cx + g.offset;
                // The corners are rounded where they are written: R and B are taken from L and T
                // before that rounding.
                const double dl = cx - k, dt = cy - k;
                float l = static_cast<float>(dl), r = static_cast<float>(dl + g.width + u);
                float t = static_cast<float>(dt), b = static_cast<float>(dt + kGlyphHeight + u);
                cx = cx + g.advance;
                float ul = static_cast<float>(g.l * (kTexW - 1.0) / kTexW), ur = static_cast<float>(g.r * (kTexW - 1.0) / kTexW);
                float vt = static_cast<float>(g.t * (kTexH - 1.0) / kTexH), vb = static_cast<float>(g.b * (kTexH - 1.0) / kTexH);
                float cf;
                std::memcpy(&cf, &colour, 4);
                for (auto [vx, vy, vu, vv] : {std::tuple{l, b, ul, vb}, std::tuple{l, t, ul, vt}, std::tuple{r, t, ur, vt},
                                              std::tuple{r, b, ur, vb}})
                    out.insert(out.end(), {vx, vy, 0.0f, 0.0f, cf, vu, vv});
            }
        }
        return out;
    }
    static void ExpectSameBits(const std::vector<float>& a, const std::vector<float>& b) {
        ASSERT_EQ(a.size(), b.size());
        ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * 4)) << "vertex words differ";
    }

    uint32_t font = 0, name = 0, physical = 0, physical_bytes = 0, busy = 0, locked = 0, vb_creates = 0;
    bool fail_physical = false;
    std::vector<uint32_t> vb_results;
    std::map<uint32_t, uint32_t> buffers;
    std::vector<std::pair<uint32_t, uint32_t>> registered;
    std::vector<std::string> events, flush_calls, debug;
    std::vector<DrawCall> draws;
};

TEST_F(FontTest, LoadingReadsTheBundleAndPointsAtItsGlyphTable) {
    EXPECT_EQ(Load(), 0u);
    EXPECT_EQ(ReadText(create_calls.at(0)[0]), "d:\\media\\tiny.xpr");
    const uint32_t headers = Word(24);
    EXPECT_EQ(Word(44), headers);
    EXPECT_EQ(Word(40), 0xDE71CEu);
    EXPECT_EQ(ReadWords(font, 3), (std::vector<uint32_t>{kGlyphHeight, kTexW, kTexH}));
    EXPECT_EQ(ReadGuest<uint16_t>(font + 12), kFirst);
    EXPECT_EQ(ReadGuest<uint16_t>(font + 14), kLast);
    EXPECT_EQ(Word(20), headers + 20 + 36);  // the texture header, then the block's glyph table
    EXPECT_EQ(registered, (std::vector<std::pair<uint32_t, uint32_t>>{{headers, physical}}));
    EXPECT_EQ(ReadGuestU32(physical), 0x5A5A5A5Au);
    EXPECT_EQ(physical_bytes, 0x300u);  // the data after the header block
    EXPECT_EQ(ReadWords(font + 32, 2), (std::vector<uint32_t>{2, 0}));  // count, caller's value
    EXPECT_EQ(ReadWords(font + 48, 3), (std::vector<uint32_t>{0xB0000001, 0xB0000002, 0xB0000001}));
    EXPECT_EQ(Word(60), 0u);
    EXPECT_EQ(OpenCount(), 0u);
    EXPECT_TRUE(live_blocks.empty());

    CallThiscall(kRelease, font);
    EXPECT_EQ(events, (std::vector<std::string>{"physical free 1", "release " + std::to_string(0xB0000001u),
                                                "release " + std::to_string(0xB0000002u)}));
    EXPECT_TRUE(heap_blocks.empty());
    EXPECT_EQ(ReadWords(font, 3), (std::vector<uint32_t>{36, 64, 64}));
    EXPECT_EQ(ReadWords(font + 40, 10), std::vector<uint32_t>(10, 0));
}

TEST_F(FontTest, LoadFailuresGiveTheirCodes) {
    // Missing file: the locate's debug text, and the bundle's general failure.
    EXPECT_EQ(CallThiscall(kLoad, font, {0, name}), 0x80004005u);
    EXPECT_EQ(debug, (std::vector<std::string>{"no file tiny.xpr"}));
    // Wrong magic.
    debug.clear();
    files["d:\\media\\tiny.xpr"] = Bundle(4, 0x31525058);
    EXPECT_EQ(CallThiscall(kLoad, font, {0, name}), 0x80070057u);
    EXPECT_EQ(debug, (std::vector<std::string>{"not a bundle"}));
    EXPECT_EQ(OpenCount(), 0u);
    // Wrong version: the sizes are taken, the codes are not.
    debug.clear();
    files["d:\\media\\tiny.xpr"] = Bundle(5);
    EXPECT_EQ(CallThiscall(kLoad, font, {0, name}), 0x80004005u);
    EXPECT_EQ(debug, (std::vector<std::string>{"bad font version"}));
    EXPECT_EQ(Word(0), kGlyphHeight);
    EXPECT_EQ(Word(20), 0u);
    // A second vertex buffer that cannot be made: its result, the first one kept.
    vb_results = {0, 0x8007000E};
    buffers.clear();
    files["d:\\media\\tiny.xpr"] = Bundle();
    EXPECT_EQ(CallThiscall(kLoad, font, {0, name}), 0x8007000Eu);
    EXPECT_EQ(Word(48), 0xB0000001u);
    // A first one that cannot be made: its result, and no second one asked for.
    vb_results = {0x8007000F};
    buffers.clear();
    vb_creates = 0;
    EXPECT_EQ(CallThiscall(kLoad, font, {0, name}), 0x8007000Fu);
    EXPECT_EQ(vb_creates, 1u);
    vb_results.clear();
    // No physical memory for the data: the general failure, nothing read into address 0,
    // nothing registered and the file closed.
    fail_physical = true;
    registered.clear();
    EXPECT_EQ(CallThiscall(kLoad, font, {0, name}), 0x80004005u);
    EXPECT_TRUE(registered.empty());
    EXPECT_EQ(OpenCount(), 0u);
    fail_physical = false;
    // A name with a drive is used as it is; missing arguments.
    WriteText(name, "e:\\tiny.xpr");
    files["e:\\tiny.xpr"] = Bundle();
    uint32_t out = AllocData(512);
    std::memset(GuestPtr(out), 'X', 512);
    EXPECT_EQ(CallCdecl(kLocate, {out, name}), 0u);
    EXPECT_EQ(ReadText(out), "e:\\tiny.xpr");
    debug.clear();
    EXPECT_EQ(CallCdecl(kLocate, {0, name}), 0x80070057u);
    EXPECT_EQ(CallCdecl(kLocate, {out, 0}), 0x80070057u);
    EXPECT_EQ(debug, (std::vector<std::string>{"missing argument", "missing argument"}));
}

TEST_F(FontTest, HeaderSizesComeFromTheJumpTable) {
    uint32_t header = AllocData(16);
    const uint32_t expected[] = {0, 0, 0, 12, 20, 0, 20, 12, 0, 20, 0, 0};
    for (uint32_t type = 0; type < 12; ++type) {
        WriteWords(header, {type << 24});
        EXPECT_EQ(CallCdecl(kHeaderSize, {header}), expected[type]) << type;
    }
    WriteWords(0x17c708 + 8, {0x17c700});
    WriteWords(header, {5u << 24});
    EXPECT_EXIT(CallCdecl(kHeaderSize, {header}), testing::ExitedWithCode(1), "0017C6F2");
}

TEST_F(FontTest, MeasuringTakesTheWidestLineAndCountsLines) {
    ASSERT_EQ(Load(), 0u);
    const float line = kGlyphHeight + 1;
    auto width = [](std::u16string_view s) {
        double w = kWidthStartValue;
        for (char16_t c : s) w += GlyphFor(c).offset + GlyphFor(c).advance;
        return static_cast<float>(w);
    };
    EXPECT_EQ(Measure(u"A\nBC", 0), std::make_pair(std::max(width(u"A"), width(u"BC")), 2 * line));
    EXPECT_EQ(Measure(u"A\nBC", 1), std::make_pair(width(u"A"), line));
    EXPECT_EQ(Measure(u"WWW\nB", 0), std::make_pair(width(u"WWW"), 2 * line));
    // Characters outside the font add nothing and do not raise the height.
    EXPECT_EQ(Measure(u"A\u00e9\x1f\n\u0100", 0), std::make_pair(width(u"A"), line));
    EXPECT_EQ(Measure(u"", 0), std::make_pair(0.0f, 0.0f));
    uint32_t result = 0;
    uint32_t out = AllocData(8);
    WriteWords(out, {0x12345678, 0x9ABCDEF0});
    const uint32_t text = AllocData(4);
    WriteWideText(text, u"A");
    for (auto [t, w, h] : {std::tuple{0u, out, out + 4}, std::tuple{text, 0u, out + 4}, std::tuple{text, out, 0u}}) {
        EXPECT_EQ(CallThiscall(kExtent, font, {t, w, h, 0}), 0x80070057u);
        EXPECT_EQ(ReadWords(out, 2), (std::vector<uint32_t>{0x12345678, 0x9ABCDEF0}));
    }
    Measure(u"x", 0, &result);
    EXPECT_EQ(result, 0u);
}

// The line width and the height are summed unrounded and rounded where they are stored:
// with the start value 0.01 sixteen W (8 each) and with the line height 16777202 six lines
// come out one step of the f32 grid apart from a sum rounded at every step.
TEST_F(FontTest, MeasuringRoundsTheSumsOnlyWhereItStoresThem) {
    ASSERT_EQ(Load(), 0u);
    const struct {
        float start;
        uint32_t glyph_height;
        std::u16string_view text;
    } cases[] = {
        {0.01f, kGlyphHeight, u"WWWWWWWWWWWWWWWW"},
        {0.1f, 16777201, u"A\nB\nC\nD\nE\nF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        WriteFloat(0x22a038, c.start);
        WriteWords(font, {c.glyph_height});
        for (uint32_t first_line : {0u, 1u})
            EXPECT_EQ(Measure(c.text, first_line), Measured(c.text, first_line != 0, c.start, c.glyph_height));
    }
}

TEST_F(FontTest, TextLayoutMatchesTheFormulaForEveryAlignment) {
    ASSERT_EQ(Load(), 0u);
    const std::u16string texts[] = {u"Hello, World", u"Two\nlines here", u"a\u00e9b\x01c", u"\nLead", u"Wide line\nx\n"};
    // 0.1, 1000.3, 2.3, 0.2 and -0.9 are no sums of powers of two: the cursor's rounding
    // shows in the corners, and so does R or B taken from a rounded L or T.
    const float positions[][2] = {{100.25f, 40.5f}, {320.0f, 240.0f}, {7.75f, 300.125f},
                                  {0.1f, 1000.3f},  {2.3f, 0.2f},     {-3.7f, -0.9f}};
    for (const std::u16string& text : texts)
        for (const auto& p : positions)
            for (uint32_t flags : {0u, 1u, 2u, 3u, 4u, 6u}) {
                draws.clear();
                EXPECT_EQ(Draw(text, p[0], p[1], 0x80FF4020, flags), 0u);
                std::vector<float> want = Expected(text, p[0], p[1], 0x80FF4020, flags);
                if (want.empty()) {
                    EXPECT_TRUE(draws.empty());
                    continue;
                }
                ASSERT_EQ(draws.size(), 1u);
                EXPECT_EQ(draws[0].primitive, 8u);
                EXPECT_EQ(draws[0].count, want.size() / 7);
                SCOPED_TRACE(std::string(text.begin(), text.end()) + " at " + std::to_string(p[0]) + ", " +
                             std::to_string(p[1]) + " flags " + std::to_string(flags));
                ExpectSameBits(draws[0].vertices, want);
            }
}

TEST_F(FontTest, BatchesDrawAFullBufferAndThenTheRest) {
    ASSERT_EQ(Load(), 0u);
    // An empty text: nothing drawn, nesting as it was.
    EXPECT_EQ(Draw(u"", 1, 2, 0xFFFFFFFF, 0), 0u);
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(Word(72), 0u);
    // 1,025 glyphs: 4,096 vertices when the 1,024th quad is written, then 4.
    std::u16string long_text(1025, u'M');
    Draw(long_text, 0, 0, 0xFFFFFFFF, 0);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].count, 4096u);
    EXPECT_EQ(draws[1].count, 4u);
    std::vector<float> want = Expected(long_text, 0, 0, 0xFFFFFFFF, 0);
    ExpectSameBits(std::vector<float>(draws[1].vertices), std::vector<float>(want.end() - 28, want.end()));
    EXPECT_EQ(events, (std::vector<std::string>{"lock 1", "lock 1", "lock 1"}));
    // An outer batch: both texts in one draw, drawn at the last end.
    draws.clear();
    EXPECT_EQ(CallThiscall(kBegin, font), 0u);
    Draw(u"ab", 0, 0, 1, 0);
    Draw(u"cd", 0, 20, 2, 0);
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(CallThiscall(kEnd, font), 0u);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].count, 16u);
    EXPECT_EQ(CallThiscall(kEnd, font), 0x80004005u);
    EXPECT_EQ(Word(72), 0u);
    // Two outer batches: only the outermost close draws.
    draws.clear();
    CallThiscall(kBegin, font);
    CallThiscall(kBegin, font);
    Draw(u"ef", 0, 0, 3, 0);
    EXPECT_EQ(CallThiscall(kEnd, font), 0u);
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(CallThiscall(kEnd, font), 0u);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].count, 8u);
    // A busy buffer: the next outermost batch takes the other one, and back.
    busy = 1;
    events.clear();
    Draw(u"x", 0, 0, 1, 0);
    Draw(u"y", 0, 0, 1, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"lock 2", "lock 1"}));
    EXPECT_EQ(Word(60), 0u);
}

TEST_F(FontTest, FlushSetsTheBlendAndTextureStatesInOrder) {
    ASSERT_EQ(Load(), 0u);
    WriteWords(0x1bd430, {0x10000});
    for (uint32_t a : {0x1bd780u, 0x1bd784u, 0x1bd48cu, 0x1bd4e8u, 0x1bd4f8u}) WriteWords(a, {0xD1A0 + (a & 0xFFF)});
    Draw(u"a", 0, 0, 1, 0);
    const uint32_t tex = Word(44), vb = Word(56);
    auto put = [](uint32_t m, uint32_t v) { return "put " + std::to_string((1u << 18) | m) + " " + std::to_string(v); };
    EXPECT_EQ(flush_calls,
              (std::vector<std::string>{"texture 0 " + std::to_string(tex), "stream 0 " + std::to_string(vb) + " 28",
                                        "shader 324", "pixel 0", put(0x304, 1), put(0x344, 0x302), put(0x348, 0x303),
                                        put(0x300, 1), put(0x340, 8), put(0x33C, 0x206), "fill 6914", "cull 2305",
                                        "z 0", "stencil 0", "m320 0", "texcoord 0 0", "draw"}));
    EXPECT_EQ(ReadWords(0x1bd720, 6), (std::vector<uint32_t>{0x206, 1, 1, 8, 0x302, 0x303}));
    EXPECT_EQ(ReadWords(0x1bd430, 1)[0], 0x12C01u);
    EXPECT_EQ(ReadWords(0x1bd444, 3), (std::vector<uint32_t>{1, 1, 0}));
    EXPECT_EQ(ReadWords(0x1bd468, 8), (std::vector<uint32_t>{4, 0, 2, 0, 4, 0, 2, 0}));
    EXPECT_EQ(ReadWords(0x1bd780, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadWords(0x1bd48c, 1)[0], 0u);
    EXPECT_EQ(ReadWords(0x1bd4e8, 1)[0], 1u);
    EXPECT_EQ(ReadWords(0x1bd4f8, 1)[0], 1u);
}

TEST_F(FontTest, DestructReleasesWhatTheFontOwns) {
    ASSERT_EQ(Load(), 0u);
    // A font that owns its texture and a glyph table of its own (no routine here sets the
    // flag; the table then is a block of its own).
    WriteWords(font + 76, {1});
    const uint32_t table = CallCdecl(0x11000, {24});
    WriteWords(font + 20, {table});
    const uint32_t tex = Word(44);
    events.clear();
    // While the release runs, the bundle member's destruction waits as an unwind action:
    // the innermost registration {next, handler, routine, this}.
    std::vector<std::vector<uint32_t>> actions;
    Fake(kReleaseResource, Stdcall(1, [&, this](GuestContext* c, const std::vector<uint32_t>& a) {
             events.push_back("release " + std::to_string(a[0]));
             const uint32_t head = ReadGuestU32(c->fs_base);
             actions.push_back(head == 0xFFFFFFFF ? std::vector<uint32_t>{} : ReadWords(head + 4, 3));
             return 0u;
         }));
    CallThiscall(kDestruct, font);
    EXPECT_EQ(actions, (std::vector<std::vector<uint32_t>>(3, {0x10fe0, 0x17c880, font + 24})));
    EXPECT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3], "release " + std::to_string(tex));
    EXPECT_TRUE(heap_blocks.empty());
}

}  // namespace
