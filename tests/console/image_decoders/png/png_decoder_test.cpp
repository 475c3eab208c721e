// The PNG decoder's lower layer (chunk reader and handlers, row routines, inflate and
// CRC over the host's zlib) under the translated PNG loader and front layer, on whole
// files written by libpng: every colour type and bit depth, Adam7, transparency, gamma
// and sRGB, image data split over many chunks, damaged and cut files. Each decode is
// compared with libpng's own decode under the transformations the loader asks for:
// exact where no gamma applies, within a tolerance where the guest's gamma tables do.
// Every heap block the decoder took is back when the loader returns.
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

GUEST_EXTERN(0x1c600d, gfx_png_error_callback);

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDecode = 0x1c6019, kErrorCallback = 0x1c600d, kWarningCallback = 0x1d63e1;
constexpr uint32_t kMalloc = 0x1906d0, kFree = 0x18fffc;
constexpr uint32_t kFail = 0x80004005;
constexpr uint32_t kMallocBase = 0x03000000, kMallocEnd = 0x03D00000;  // below the fixture's stack
constexpr double kScreenGamma = 2.2;

// ---- files ----

struct FileRecipe {
    uint32_t width, height;
    int color_type, depth;
    bool interlaced = false;
    int gamma = 0;          // gAMA value (x 100000); 0: no chunk
    int srgb = -1;          // sRGB intent; -1: no chunk
    bool transparency = false;
    int filter = PNG_ALL_FILTERS;
    uint32_t chunk_bytes = 0;  // image data per IDAT chunk; 0: libpng's default
    bool text = false;         // an ancillary chunk no handler knows
    bool ramp = false;         // samples 0, 1, 2, ... along each row
    bool noisy = false;        // samples at random (ties in every predictor)
};

int Channels(int color_type) {
    switch (color_type) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}
// Fewer than 256 entries at 8 bits, so that the loader's palette has entries past them.
int PaletteEntries(const FileRecipe& s) { return s.depth == 8 ? 200 : 1 << s.depth; }

// Samples of a smooth pattern with noise, so that libpng's writer picks every filter.
struct Samples {
    std::vector<uint32_t> values;  // width x height x channels
    png_color_16 transparent{};
    Bytes alpha;                   // palette alpha
};
Samples MakeSamples(const FileRecipe& s) {
    const int channels = Channels(s.color_type);
    const uint32_t limit = s.color_type == PNG_COLOR_TYPE_PALETTE ? PaletteEntries(s) : 1u << s.depth;
    Samples out;
    out.values.resize(size_t{s.width} * s.height * channels);
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x)
            for (int c = 0; c < channels; ++c) {
                noise = noise * 1103515245 + 12345;
                const uint32_t smooth = (x * 2311 + y * 977 + c * 5003) * (s.depth == 16 ? 37 : 1);
                out.values[(size_t{y} * s.width + x) * channels + c] =
                    s.ramp    ? x % limit
                    : s.noisy ? (noise >> 12) % limit
                              : (smooth + (noise >> 20) % 5) % limit;
            }
    if (!s.transparency) return out;
    if (s.color_type == PNG_COLOR_TYPE_PALETTE) {
        const int entries = PaletteEntries(s) / 2 + 1;
        for (int i = 0; i < entries; ++i) out.alpha.push_back(static_cast<uint8_t>(i * 37 + 5));
        return out;
    }
    // The transparent colour is that of pixel 0; every fourth pixel takes it, and at 16
    // bits every seventh differs from it in a low byte only (it stays opaque).
    const uint32_t* first = out.values.data();
    out.transparent.gray = static_cast<png_uint_16>(first[0]);
    out.transparent.red = static_cast<png_uint_16>(first[0]);
    if (channels == 3) {
        out.transparent.green = static_cast<png_uint_16>(first[1]);
        out.transparent.blue = static_cast<png_uint_16>(first[2]);
    }
    for (size_t p = 0; p < size_t{s.width} * s.height; ++p) {
        uint32_t* v = &out.values[p * channels];
        if (p % 4 == 0) {
            for (int c = 0; c < channels; ++c) v[c] = first[c];
        } else if (s.depth == 16 && p % 7 == 3) {
            for (int c = 0; c < channels; ++c) v[c] = first[c];
            v[channels - 1] ^= 1;
        }
    }
    return out;
}

void WriteToVector(png_structp p, png_bytep data, png_size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(p));
    out->insert(out->end(), data, data + n);
}
void NoFlush(png_structp) {}
void QuietWarning(png_structp, png_const_charp) {}
[[noreturn]] void QuietError(png_structp p, png_const_charp) { png_longjmp(p, 1); }

// What one file holds, laid out for libpng's writer.
struct WriterInput {
    std::vector<Bytes> rows;
    std::vector<png_bytep> row_pointers;
    std::vector<png_color> palette;
    Samples samples;
    png_text text{};
    char key[8] = "Comment", value[32] = "written for the decoder's tests";
};

// libpng's writer; no C++ object lives in this frame (its errors long-jump).
bool WriteWithLibpng(const FileRecipe& s, WriterInput& in, Bytes& out) {
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p)) != 0) {
        png_destroy_write_struct(&p, &info);
        return false;
    }
    png_set_write_fn(p, &out, WriteToVector, NoFlush);
    png_set_IHDR(p, info, s.width, s.height, s.depth, s.color_type,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (s.color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(p, info, in.palette.data(), static_cast<int>(in.palette.size()));
    if (s.gamma != 0) png_set_gAMA_fixed(p, info, s.gamma);
    if (s.srgb >= 0) png_set_sRGB(p, info, s.srgb);
    if (s.transparency && s.color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_tRNS(p, info, in.samples.alpha.data(), static_cast<int>(in.samples.alpha.size()), nullptr);
    else if (s.transparency)
        png_set_tRNS(p, info, nullptr, 0, &in.samples.transparent);
    if (s.text) png_set_text(p, info, &in.text, 1);
    png_set_filter(p, 0, s.filter);
    if (s.chunk_bytes != 0) png_set_compression_buffer_size(p, s.chunk_bytes);
    png_write_info(p, info);
    png_write_image(p, in.row_pointers.data());
    png_write_end(p, info);
    png_destroy_write_struct(&p, &info);
    return true;
}

Bytes WritePng(const FileRecipe& s) {
    WriterInput in;
    in.samples = MakeSamples(s);
    const int channels = Channels(s.color_type);
    const size_t row_bytes = (size_t{s.width} * channels * s.depth + 7) / 8;
    in.rows.assign(s.height, Bytes(row_bytes));
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t i = 0; i < s.width * channels; ++i) {
            const uint32_t v = in.samples.values[size_t{y} * s.width * channels + i];
            if (s.depth == 16) {
                in.rows[y][2 * i] = static_cast<uint8_t>(v >> 8);
                in.rows[y][2 * i + 1] = static_cast<uint8_t>(v);
            } else {
                const uint32_t bit = i * s.depth;
                in.rows[y][bit / 8] |= static_cast<uint8_t>(v << (8 - s.depth - bit % 8));
            }
        }
    for (auto& r : in.rows) in.row_pointers.push_back(r.data());
    in.palette.resize(PaletteEntries(s));
    for (size_t i = 0; i < in.palette.size(); ++i)
        in.palette[i] = {static_cast<png_byte>(i * 53 + 7), static_cast<png_byte>(i * 101 + 60),
                         static_cast<png_byte>(255 - i * 29)};
    in.text.compression = PNG_TEXT_COMPRESSION_NONE;
    in.text.key = in.key;
    in.text.text = in.value;
    Bytes out;
    if (!WriteWithLibpng(s, in, out)) return {};
    return out;
}

// ---- chunk surgery ----

struct Chunk {
    size_t at;       // offset of its length word
    uint32_t length;
    std::string name;
};
std::vector<Chunk> Chunks(const Bytes& file) {
    std::vector<Chunk> out;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 | uint32_t{file[at + 2]} << 8 |
                                file[at + 3];
        out.push_back({at, length, std::string(file.begin() + at + 4, file.begin() + at + 8)});
        at += 12 + size_t{length};
    }
    return out;
}
const Chunk& Find(const std::vector<Chunk>& chunks, const std::string& name, int nth = 0) {
    for (const auto& c : chunks)
        if (c.name == name && nth-- == 0) return c;
    throw std::runtime_error("no chunk " + name);
}
// The file with the stored CRC of a chunk made wrong.
Bytes WithBadCrc(Bytes file, const std::string& name, int nth = 0) {
    const Chunk c = Find(Chunks(file), name, nth);
    file[c.at + 8 + c.length + 3] ^= 0x5A;
    return file;
}
// The file with a chunk (correct CRC) put in before the nth chunk of the name.
Bytes WithChunkBefore(const Bytes& file, const std::string& before, int nth, const std::string& name,
                      const Bytes& body) {
    const Chunk c = Find(Chunks(file), before, nth);
    Bytes chunk;
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<uint8_t>(body.size() >> shift));
    chunk.insert(chunk.end(), name.begin(), name.end());
    chunk.insert(chunk.end(), body.begin(), body.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4)));
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<uint8_t>(crc >> shift));
    Bytes out(file.begin(), file.begin() + c.at);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), file.begin() + c.at, file.end());
    return out;
}

// The file with the stored CRC of every whole chunk made right again.
Bytes WithCrcsMadeRight(Bytes file) {
    for (const Chunk& c : Chunks(file)) {
        if (c.at + 12 + size_t{c.length} > file.size()) break;
        const uint32_t crc = static_cast<uint32_t>(crc32(0, file.data() + c.at + 4, c.length + 4));
        for (int k = 0; k < 4; ++k) file[c.at + 8 + c.length + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    }
    return file;
}

// An 8-bit grey file made by hand: the first `rows` rows of the image (filter 0) and
// `surplus` bytes more in one compressed stream.
Bytes HandMadeGrey(uint32_t width, uint32_t height, uint32_t rows, uint32_t surplus) {
    Bytes raw;
    for (uint32_t y = 0; y < rows; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < width; ++x) raw.push_back(static_cast<uint8_t>(x * 7 + y * 31));
    }
    raw.insert(raw.end(), surplus, 0x5C);
    Bytes packed(compressBound(static_cast<uLong>(raw.size())));
    uLongf packed_size = static_cast<uLongf>(packed.size());
    compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packed_size);
    Bytes file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    file = WithChunkBefore(file, "IEND", 0, "IDAT", packed);
    const Bytes header = {0, 0, 0, static_cast<uint8_t>(width), 0, 0, 0, static_cast<uint8_t>(height), 8, 0, 0, 0, 0};
    return WithChunkBefore(file, "IDAT", 0, "IHDR", header);
}

// ---- libpng's decode with the loader's transformations ----

struct Reference {
    uint32_t width = 0, height = 0, format = 0, bytes_per_pixel = 0;
    Bytes pixels;               // width x bytes per pixel a row, no padding
    std::vector<png_color> palette;
    Bytes alpha;
    bool gamma_applied = false;  // libpng corrects the colours
    double file_gamma = 0;
    int gamma_chunk = 0;         // its gAMA value
};

struct ReadCursor {
    const Bytes* file;
    size_t at;
};
void ReadFromVector(png_structp p, png_bytep data, png_size_t n) {
    auto* r = static_cast<ReadCursor*>(png_get_io_ptr(p));
    if (r->at + n > r->file->size()) png_error(p, "cut short");
    std::memcpy(data, r->file->data() + r->at, n);
    r->at += n;
}

// libpng's reader in two steps, each with its own jump point and no C++ object in its
// frame: the header and the transformations, then the rows.
struct LibpngReader {
    png_structp p = nullptr;
    png_infop info = nullptr;
    ReadCursor cursor{};
    size_t row_bytes = 0;
    int type = 0;
    bool transparency = false;
    png_color palette[PNG_MAX_PALETTE_LENGTH]{};  // as the file has it (libpng may correct its own)
    int palette_count = 0;
};

bool ReadHeaderWithLibpng(LibpngReader& d, Reference& r) {
    png_structp p = d.p;
    png_infop info = d.info;
    if (setjmp(png_jmpbuf(p)) != 0) return false;
    png_set_read_fn(p, &d.cursor, ReadFromVector);
    png_read_info(p, info);
    r.width = png_get_image_width(p, info);
    r.height = png_get_image_height(p, info);
    const int depth = png_get_bit_depth(p, info), type = png_get_color_type(p, info);
    const bool transparency = png_get_valid(p, info, PNG_INFO_tRNS) != 0;
    png_colorp colours = nullptr;
    if (png_get_PLTE(p, info, &colours, &d.palette_count) != 0)
        std::memcpy(d.palette, colours, sizeof(png_color) * d.palette_count);
    switch (type) {
    case PNG_COLOR_TYPE_GRAY: r.format = transparency ? 26 : 0; break;
    case PNG_COLOR_TYPE_RGB: r.format = transparency ? 6 : 7; break;
    case PNG_COLOR_TYPE_PALETTE: r.format = 11; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: r.format = 26; break;
    default: r.format = 6; break;
    }
    if (depth == 16) png_set_strip_16(p);
    if (depth < 8) png_set_packing(p);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(p);
    // As the loader: an sRGB chunk asks for no gamma, a gAMA chunk alone for the screen's.
    const bool srgb = png_get_valid(p, info, PNG_INFO_sRGB) != 0;
    png_fixed_point gamma = 0;
    if (!srgb && png_get_gAMA_fixed(p, info, &gamma) != 0) {
        r.file_gamma = static_cast<float>(gamma / 100000.0);
        r.gamma_chunk = gamma;
        png_set_gamma(p, static_cast<float>(kScreenGamma), r.file_gamma);
        r.gamma_applied = std::fabs(static_cast<float>(kScreenGamma) * r.file_gamma - 1.0) > 0.05;
    }
    if (type != PNG_COLOR_TYPE_PALETTE && transparency) png_set_tRNS_to_alpha(p);
    if (r.format == 6 || (type == PNG_COLOR_TYPE_RGB && !transparency)) png_set_bgr(p);
    if (type == PNG_COLOR_TYPE_RGB && !transparency) png_set_filler(p, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(p);
    png_read_update_info(p, info);
    d.row_bytes = png_get_rowbytes(p, info);
    d.type = type;
    d.transparency = transparency;
    return true;
}

bool ReadRowsWithLibpng(LibpngReader& d, png_bytepp rows) {
    if (setjmp(png_jmpbuf(d.p)) != 0) return false;
    png_read_image(d.p, rows);
    return true;
}

bool DecodeWithLibpng(const Bytes& file, Reference& r) {
    LibpngReader d;
    d.p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, QuietError, QuietWarning);
    d.info = png_create_info_struct(d.p);
    d.cursor = ReadCursor{&file, 0};
    bool ok = ReadHeaderWithLibpng(d, r) && r.width != 0;
    std::vector<png_bytep> rows;
    if (ok) {
        r.bytes_per_pixel = static_cast<uint32_t>(d.row_bytes / r.width);
        r.pixels.assign(d.row_bytes * r.height, 0);
        for (uint32_t y = 0; y < r.height; ++y) rows.push_back(r.pixels.data() + d.row_bytes * y);
        ok = ReadRowsWithLibpng(d, rows.data());
    }
    if (ok && d.type == PNG_COLOR_TYPE_PALETTE) {
        r.palette.assign(d.palette, d.palette + d.palette_count);
        png_bytep alpha = nullptr;
        int alpha_count = 0;
        if (d.transparency) png_get_tRNS(d.p, d.info, &alpha, &alpha_count, nullptr);
        r.alpha.assign(alpha, alpha + alpha_count);
    }
    png_destroy_read_struct(&d.p, &d.info, nullptr);
    return ok;
}

// The colours libpng gives a palette image's pixels under gamma are those of its 8-bit
// table, read here from a grey ramp.
void CorrectPaletteAsLibpng(Reference& r) {
    if (!r.gamma_applied || r.palette.empty()) return;
    FileRecipe ramp{256, 1, PNG_COLOR_TYPE_GRAY, 8};
    ramp.ramp = true;
    ramp.gamma = r.gamma_chunk;
    Reference table;
    if (!DecodeWithLibpng(WritePng(ramp), table) || table.pixels.size() != 256) return;
    for (auto& c : r.palette) c = {table.pixels[c.red], table.pixels[c.green], table.pixels[c.blue]};
}

// ---- the fixture ----

class PngDecoderTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        InstallAllocator();  // mem_operator_new: pixels, palette, row pointers
        SeedImage();
        FakeMany({
            {kMalloc, Cdecl(1, [this](GuestContext*, const auto& a) {
                 if (malloc_cursor + a[0] + 16 > kMallocEnd) return 0u;
                 const uint32_t block = malloc_cursor;
                 std::memset(GuestPtr(block), 0xEE, a[0]);  // dirty, as a heap is
                 malloc_cursor += (a[0] + 31) & ~15u;
                 live[block] = a[0];
                 return block;
             })},
            {kFree, Cdecl(1, [this](GuestContext*, const auto& a) {
                 EXPECT_EQ(live.erase(a[0]), 1u) << "freed twice or never taken: " << std::hex << a[0];
                 return 0u;
             })},
            // The loader's error callback, watched: the message, then the long jump back.
            {kErrorCallback, [this](GuestContext* c) {
                 errors.push_back(Message(guest::Read32(c->esp + 8)));
                 guest::gfx_png_error_callback(c);
             }},
            {kWarningCallback, Cdecl(2, [this](GuestContext*, const auto& a) {
                 warnings.push_back(Message(a[1]));
                 return 0u;
             })},
        });
        image = AllocData(48);
    }

    std::string Message(uint32_t text) { return text == 0 ? "(none)" : ReadText(text); }

    // The game image's tables and constants that a working decode reads.
    void SeedImage() {
        const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        WriteBytes(0x1dc8c4, signature, 8);
        const std::pair<uint32_t, const char*> names[] = {
            {0x1dc5fc, "IHDR"}, {0x1dc604, "IDAT"}, {0x1dc60c, "IEND"}, {0x1dc614, "PLTE"},
            {0x1dc61c, "gAMA"}, {0x1dc624, "sRGB"}, {0x1dc62c, "tRNS"},
        };
        for (auto [at, name] : names) WriteText(at, name);
        WriteText(0x1dc5a8, "0123456789ABCDEF");
        WriteText(0x1db1fc, "1.0.8");   // the decoder's version
        WriteText(0x1dc670, "1.1.3");   // the inflate stream's
        // Adam7: merge masks by pass (row, display), column start and step.
        WriteWords(0x1dc5c4, {0x80, 0x08, 0x88, 0x22, 0xAA, 0x55, 0xFF});
        WriteWords(0x1dc5e0, {0xFF, 0x0F, 0xFF, 0x33, 0xFF, 0x55, 0xFF});
        WriteWords(0x1dcba0, {0, 4, 0, 2, 0, 1, 0});
        WriteWords(0x1dcbbc, {8, 8, 4, 4, 2, 2, 1});
        // Gamma: zero, threshold, one, the 8-bit and 16-bit scales, the half, 2^32, the
        // screen gamma, the request tolerance and the gamma an sRGB chunk implies.
        const std::pair<uint32_t, double> constants[] = {
            {0x2311d0, 0.0},          {0x238460, 1e-6},          {0x22f438, 1.0},
            {0x25c0f0, 1.0 / 255},    {0x24cfe0, 255.0},         {0x2311c8, 0.5},
            {0x25c570, 1.0 / 256},    {0x263840, 1.0 / 65535},   {0x263838, 65535.0},
            {0x22fdb8, 4294967296.0}, {0x2636c8, kScreenGamma},  {0x263830, 0.05},
            {0x263848, 0.45455},
        };
        for (auto [at, value] : constants) WriteDouble(at, value);
        WriteWords(0x2bf888, {0x10, 0x21, 0x42, 0x84, 0x110, 0x248, 0x550, 0xFF0});
        // The messages a damaged file can reach: a text of its own at each address.
        const std::pair<uint32_t, const char*> messages[] = {
            {0x1db1f0, "cut short"},          {0x1dcb90, "out of memory"},      {0x1dc6cc, "missing IHDR"},
            {0x1dc6b0, "missing PLTE"},       {0x1dc74c, "not image data"},     {0x1dc720, "stream ended"},
            {0x1dc738, "inflate failed"},     {0x1dcc2c, "unknown filter"},
        };
        for (auto [at, text] : messages) WriteText(at, text);
    }

    struct Loaded {
        uint32_t result = 0, format = 0, pixels = 0, pitch = 0, width = 0, height = 0, palette = 0;
    };
    Loaded Load(const Bytes& file) {
        EXPECT_TRUE(live.empty());
        live.clear();
        malloc_cursor = kMallocBase;
        errors.clear();
        warnings.clear();
        WriteWords(image, {0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        const uint32_t data = AllocFile(file);
        const auto before = heap_blocks;
        Loaded l;
        l.result = CallThiscall(kDecode, image, {data, static_cast<uint32_t>(file.size())});
        const auto w = ReadWords(image, 12);
        l.format = w[0], l.pixels = w[1], l.pitch = w[2], l.width = w[5], l.height = w[6], l.palette = w[7];
        EXPECT_TRUE(live.empty()) << live.size() << " heap blocks of the decoder left";
        // Of the loader's own blocks only the pixels and the palette stay, with the record.
        std::set<uint32_t> kept;
        for (const auto& [block, size] : heap_blocks)
            if (!before.count(block)) kept.insert(block);
        std::set<uint32_t> owned;
        if (l.pixels != 0) owned.insert(l.pixels);
        if (l.palette != 0) owned.insert(l.palette);
        EXPECT_EQ(kept, owned) << "blocks of the loader left behind";
        return l;
    }
    // The file, in a region reused by every load (the fixture's data area is small).
    uint32_t AllocFile(const Bytes& file) {
        if (file_area == 0) file_area = AllocData(kFileArea);
        EXPECT_LE(file.size(), kFileArea);
        WriteBytes(file_area, file.data(), file.size());
        return file_area;
    }

    // The gamma table the loader builds for a palette (its own formula, host pow).
    static uint8_t LoaderTable(double file, double screen, uint32_t i) {
        if (!(file > 1e-6) || !(screen > 1e-6)) return static_cast<uint8_t>(i);
        const double e = 1.0 / (file * screen);
        return static_cast<uint8_t>(static_cast<int32_t>(std::pow(i * (1.0 / 255), e) * 255.0 + 0.5));
    }

    // The decode of the file against libpng's; colour samples may differ by `tolerance`
    // (alpha and filler never). Returns the largest difference seen.
    int ExpectSameAsLibpng(const Bytes& file, int tolerance = 0) {
        Reference r;
        EXPECT_TRUE(DecodeWithLibpng(file, r)) << "libpng refuses the file";
        CorrectPaletteAsLibpng(r);
        const Loaded l = Load(file);
        EXPECT_EQ(l.result, 0u) << (errors.empty() ? "" : errors.back());
        if (l.result != 0) return 999;
        EXPECT_EQ(l.format, r.format);
        EXPECT_EQ(l.width, r.width);
        EXPECT_EQ(l.height, r.height);
        EXPECT_EQ(l.pitch, r.width * r.bytes_per_pixel);
        if (l.format != r.format || l.pitch != r.width * r.bytes_per_pixel) return 999;
        const uint32_t alpha_byte = r.format == 26 ? 1 : r.format == 6 || r.format == 7 ? 3 : 99;
        int worst = 0;
        uint32_t differ = 0, first_x = 0, first_y = 0;
        for (uint32_t y = 0; y < r.height; ++y)
            for (uint32_t i = 0; i < r.width * r.bytes_per_pixel; ++i) {
                const int got = guest::Read8(l.pixels + l.pitch * y + i);
                const int want = r.pixels[size_t{y} * r.width * r.bytes_per_pixel + i];
                const int d = std::abs(got - want);
                const int allowed = i % r.bytes_per_pixel == alpha_byte ? 0 : tolerance;
                worst = std::max(worst, d);
                if (d > allowed && differ++ == 0) first_x = i / r.bytes_per_pixel, first_y = y;
            }
        EXPECT_EQ(differ, 0u) << "first at pixel (" << first_x << ", " << first_y << ")";
        if (r.format == 11) worst = std::max(worst, ExpectPalette(l, r, tolerance));
        return worst;
    }

    // The loader's palette: libpng's colours (gamma-corrected by libpng when it applies
    // gamma, as the decoder corrects its own) through the loader's own table, alpha from
    // the transparency chunk, white past the file's entries.
    int ExpectPalette(const Loaded& l, const Reference& r, int tolerance) {
        EXPECT_NE(l.palette, 0u);
        if (l.palette == 0) return 999;
        const double file = r.file_gamma, screen = r.file_gamma != 0 ? static_cast<float>(kScreenGamma) : 0.0;
        int worst = 0;
        uint32_t differ = 0;
        for (uint32_t i = 0; i < 256; ++i) {
            uint8_t want[4] = {0xFF, 0xFF, 0xFF, 0xFF};
            if (i < r.palette.size()) {
                want[0] = LoaderTable(file, screen, r.palette[i].red);
                want[1] = LoaderTable(file, screen, r.palette[i].green);
                want[2] = LoaderTable(file, screen, r.palette[i].blue);
                if (i < r.alpha.size()) want[3] = r.alpha[i];
            }
            for (uint32_t k = 0; k < 4; ++k) {
                const int d = std::abs(guest::Read8(l.palette + 4 * i + k) - want[k]);
                worst = std::max(worst, d);
                differ += d > (k == 3 || i >= r.palette.size() ? 0 : tolerance);
            }
        }
        EXPECT_EQ(differ, 0u) << "palette bytes differ";
        return worst;
    }

    void ExpectFailure(const Bytes& file, const std::string& message) {
        Reference r;
        EXPECT_FALSE(DecodeWithLibpng(file, r)) << "libpng takes the file";
        EXPECT_EQ(Load(file).result, kFail);
        EXPECT_EQ(errors, std::vector<std::string>{message});
    }

    static constexpr uint32_t kFileArea = 0x20000;
    uint32_t image = 0, file_area = 0;
    uint32_t malloc_cursor = kMallocBase;
    std::map<uint32_t, uint32_t> live;  // crt_malloc blocks not yet freed
    std::vector<std::string> errors, warnings;
};

constexpr int G = PNG_COLOR_TYPE_GRAY, RGB = PNG_COLOR_TYPE_RGB, P = PNG_COLOR_TYPE_PALETTE,
              GA = PNG_COLOR_TYPE_GRAY_ALPHA, RGBA = PNG_COLOR_TYPE_RGB_ALPHA;
// Every colour type at every bit depth the format allows.
constexpr std::pair<int, int> kEveryKind[] = {
    {G, 1}, {G, 2}, {G, 4}, {G, 8}, {G, 16}, {RGB, 8}, {RGB, 16}, {P, 1}, {P, 2}, {P, 4}, {P, 8},
    {GA, 8}, {GA, 16}, {RGBA, 8}, {RGBA, 16},
};

TEST_F(PngDecoderTest, EveryColourTypeAndDepthDecodesAsLibpngDoes) {
    for (bool interlaced : {false, true})
        for (auto [type, depth] : kEveryKind) {
            FileRecipe s{37, 21, type, depth};
            s.interlaced = interlaced;
            SCOPED_TRACE(testing::Message() << "type " << type << " depth " << depth << (interlaced ? " Adam7" : ""));
            ExpectSameAsLibpng(WritePng(s));
        }
}

TEST_F(PngDecoderTest, EachRowFilterUndoesAsLibpngDoes) {
    // One filter for every row: a byte-wide pixel, a 4-byte one, 6 bytes (16-bit RGB) and
    // a sub-byte one (the left neighbour one byte back).
    for (int filter : {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH})
        for (auto [type, depth] : {std::pair{G, 8}, {RGBA, 8}, {RGB, 16}, {G, 2}}) {
            FileRecipe s{23, 9, type, depth};
            s.filter = filter;
            s.noisy = true;
            SCOPED_TRACE(testing::Message() << "filter " << filter << " type " << type << " depth " << depth);
            ExpectSameAsLibpng(WritePng(s));
        }
}

TEST_F(PngDecoderTest, SmallAdam7ImagesWithEmptyPasses) {
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {3, 5}, {2, 2}, {5, 3}, {1, 9}, {9, 1}, {4, 4}, {8, 8}};
    for (auto [w, h] : sizes)
        for (auto [type, depth] : {std::pair{G, 1}, {P, 4}, {RGB, 8}, {GA, 16}, {RGBA, 8}}) {
            FileRecipe s{w, h, type, depth};
            s.interlaced = true;
            SCOPED_TRACE(testing::Message() << w << "x" << h << " type " << type << " depth " << depth);
            ExpectSameAsLibpng(WritePng(s));
        }
}

TEST_F(PngDecoderTest, TransparencyGivesAlphaAsLibpngDoes) {
    // Grey at every depth and RGB at both; a palette with alpha for half its entries.
    const std::pair<int, int> kinds[] = {{G, 1}, {G, 2}, {G, 4}, {G, 8}, {G, 16}, {RGB, 8}, {RGB, 16},
                                         {P, 1}, {P, 2}, {P, 4}, {P, 8}};
    for (bool interlaced : {false, true})
        for (auto [type, depth] : kinds) {
            FileRecipe s{19, 11, type, depth};
            s.transparency = true;
            s.interlaced = interlaced;
            SCOPED_TRACE(testing::Message() << "type " << type << " depth " << depth << (interlaced ? " Adam7" : ""));
            ExpectSameAsLibpng(WritePng(s));
        }
}

TEST_F(PngDecoderTest, GammaCorrectsWithinTheTolerance) {
    // File gamma 1/1.8 and 1.0 against the screen's 2.2; every kind that carries colour
    // through the decoder's tables (8-bit, 16-bit, sub-byte grey, the palette).
    int worst = 0;
    for (int gamma : {55556, 100000})
        for (auto [type, depth] : kEveryKind) {
            FileRecipe s{29, 13, type, depth};
            s.gamma = gamma;
            s.transparency = type == G || type == RGB || type == P;
            SCOPED_TRACE(testing::Message() << "gamma " << gamma << " type " << type << " depth " << depth);
            worst = std::max(worst, ExpectSameAsLibpng(WritePng(s), 1));
        }
    RecordProperty("largest_gamma_difference", worst);
}

TEST_F(PngDecoderTest, SrgbAndAnInsignificantGammaLeaveRowsAlone) {
    for (auto [type, depth] : {std::pair{G, 8}, {RGB, 16}, {P, 8}, {RGBA, 8}}) {
        SCOPED_TRACE(testing::Message() << "type " << type << " depth " << depth);
        FileRecipe s{17, 7, type, depth};
        s.srgb = PNG_sRGB_INTENT_PERCEPTUAL;
        ExpectSameAsLibpng(WritePng(s));
        s.gamma = 45455;  // the gamma an sRGB chunk implies, beside it: still no correction
        ExpectSameAsLibpng(WritePng(s));
        s.srgb = -1;  // alone: screen x file is within the tolerance of 1
        ExpectSameAsLibpng(WritePng(s));
    }
}

TEST_F(PngDecoderTest, ImageDataSplitOverManyChunks) {
    for (auto [type, depth] : {std::pair{RGBA, 16}, {G, 4}, {P, 8}})
        for (bool interlaced : {false, true}) {
            FileRecipe s{41, 17, type, depth};
            s.interlaced = interlaced;
            s.chunk_bytes = 61;
            s.text = true;
            const Bytes file = WritePng(s);
            SCOPED_TRACE(testing::Message() << "type " << type << " depth " << depth << (interlaced ? " Adam7" : ""));
            ASSERT_GT(Chunks(file).size(), 8u);
            ExpectSameAsLibpng(file);
            // Empty image-data chunks in between are passed over.
            ExpectSameAsLibpng(WithChunkBefore(WithChunkBefore(file, "IDAT", 2, "IDAT", {}), "IDAT", 0, "IDAT", {}));
        }
}

TEST_F(PngDecoderTest, DamagedAndCutFiles) {
    FileRecipe s{21, 13, P, 4};
    s.gamma = 55556;
    s.transparency = true;
    s.text = true;
    s.chunk_bytes = 40;
    const Bytes file = WritePng(s);
    const auto chunks = Chunks(file);
    int last_idat = -1;
    for (const auto& c : chunks) last_idat += c.name == "IDAT";
    ASSERT_GE(last_idat, 1);
    // A wrong CRC on a critical chunk fails the load.
    for (const std::string name : {"IHDR", "PLTE", "IDAT"}) ExpectFailure(WithBadCrc(file, name), name + ": CRC error");
    // But the last image-data chunk's CRC is never read: the loader stops where the
    // compressed stream ends (libpng reads on and refuses the file).
    const Bytes last_bad = WithBadCrc(file, "IDAT", last_idat);
    Reference good;
    ASSERT_TRUE(DecodeWithLibpng(file, good));
    const Loaded l = Load(last_bad);
    ASSERT_EQ(l.result, 0u);
    for (uint32_t y = 0; y < good.height; ++y)
        for (uint32_t x = 0; x < good.width; ++x)
            ASSERT_EQ(guest::Read8(l.pixels + l.pitch * y + x), good.pixels[size_t{y} * good.width + x]);
    // On an ancillary one it is a warning and the chunk is dropped, as libpng does.
    for (const std::string name : {"gAMA", "tRNS", "tEXt"}) {
        SCOPED_TRACE(name);
        ExpectSameAsLibpng(WithBadCrc(file, name), 1);
        EXPECT_EQ(warnings, std::vector<std::string>{name + ": CRC error"});
    }
    // Cut in the header, in the image data, or just before the last chunk (no end chunk
    // is read: the image is whole).
    const Chunk idat = Find(chunks, "IDAT");
    ExpectFailure(Bytes(file.begin(), file.begin() + 20), "cut short");
    ExpectFailure(Bytes(file.begin(), file.begin() + idat.at + 8 + idat.length / 2), "cut short");
    ExpectSameAsLibpng(Bytes(file.begin(), file.begin() + Find(chunks, "IEND").at), 1);
    // Not a PNG file at all: refused before anything is made.
    Bytes other = file;
    other[1] = 'Q';
    EXPECT_EQ(Load(other).result, kFail);
    EXPECT_TRUE(errors.empty());
    // Compressed data that does not inflate.
    Bytes broken = file;
    broken[idat.at + 8 + 1] ^= 0x01;  // the zlib header's check bits
    const uint32_t crc = static_cast<uint32_t>(crc32(0, broken.data() + idat.at + 4, idat.length + 4));
    for (int k = 0; k < 4; ++k) broken[idat.at + 8 + idat.length + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    ExpectFailure(broken, "inflate failed");
    // The same record decodes a good file afterwards.
    ExpectSameAsLibpng(file, 1);
}

// Files damaged at random, most with their CRCs made right again so that the damage
// reaches the chunk handlers and the row routines: whatever the decoder makes of a file,
// it comes back and gives back every block it took (Load checks that).
TEST_F(PngDecoderTest, RandomlyDamagedFilesComeBackWithEveryBlockReturned) {
    FileRecipe recipes[] = {{19, 11, P, 4}, {13, 7, RGBA, 16}, {17, 9, G, 1}, {11, 5, RGB, 8}};
    recipes[0].interlaced = recipes[0].transparency = true;
    recipes[1].interlaced = true;
    recipes[1].gamma = 45455;
    recipes[2].transparency = true;
    recipes[2].chunk_bytes = 20;
    recipes[3].srgb = 0;
    std::vector<Bytes> files;
    for (const FileRecipe& r : recipes) files.push_back(WritePng(r));
    std::mt19937 rng(0x83);
    uint32_t decoded = 0;
    for (int n = 0; n < 2000; ++n) {
        Bytes file = files[n % files.size()];
        for (int k = 1 + rng() % 3; k > 0; --k) {
            const size_t at = 8 + rng() % (file.size() - 8);
            file[at] = rng() % 2 ? file[at] ^ (1u << rng() % 8) : static_cast<uint8_t>(rng());
        }
        if (n % 5 != 0) file = WithCrcsMadeRight(file);
        // The loader takes the pixels from the engine's allocator, whose stand-in here is
        // small: damaged sizes beyond it are left out.
        const uint64_t width = uint64_t{file[16]} << 24 | file[17] << 16 | file[18] << 8 | file[19];
        const uint64_t height = uint64_t{file[20]} << 24 | file[21] << 16 | file[22] << 8 | file[23];
        if (width * height > 0x10000) continue;
        SCOPED_TRACE(n);
        decoded += Load(file).result == 0;
        if (HasFailure()) break;
    }
    EXPECT_GT(decoded, 0u) << "no damaged file got past the checks";
}

TEST_F(PngDecoderTest, CompressedStreamLongerOrShorterThanTheImage) {
    // Data past the image: an error (libpng 1.6 takes the file with a warning).
    EXPECT_EQ(Load(HandMadeGrey(7, 5, 5, 3)).result, kFail);
    EXPECT_EQ(errors, std::vector<std::string>{"Extra compressed data"});
    // The stream ends inside the last row: an error.
    EXPECT_EQ(Load(HandMadeGrey(7, 5, 4, 3)).result, kFail);
    EXPECT_EQ(errors, std::vector<std::string>{"stream ended"});
    // Or a row short, where the stream's end may be read with that row or not at all.
    EXPECT_EQ(Load(HandMadeGrey(7, 5, 4, 0)).result, kFail);
    EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
