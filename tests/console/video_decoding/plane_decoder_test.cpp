// The plane block decoder on random planes: a block program is generated, written as a
// plane stream (code trees, the nine bundles' chunks per row, each block's own bits) and
// drawn by a model of the ten block kinds; the decoded plane, the changed-area map, the
// bundle buffers' guards and the returned stream position are compared. The transform
// and residue routines are recording fakes here; the bundle readers and code trees are real.
#include <algorithm>
#include <deque>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "guest/console/video_decoding/plane_bits.h"
#include "guest/console/video_playback/video_file.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"
#include "plane_stream.h"

namespace {

constexpr uint32_t kDecodePlane = 0x20f8b0;
// kRunLengths is a biased base. SetUp fills only its entries 12..15, at 0x264490..0x264493, which
// is directly after the sixteen bytes that start at kShapeLengths. Its lower entries would land on
// the shape lengths, so writing them would corrupt the code trees.
constexpr uint32_t kShapeTables = 0x4a2c58, kShapeLengths = 0x264480, kRunLengths = 0x264484;
constexpr uint32_t kBlockCases = 0x211628, kSubBlockCases = 0x211650, kScans = 0x263ca0;
// The four mask tables lie back to back: sixteen words each for the 8x8 patterns, then four words
// each for the 16x16 ones. One write past a table's end changes the first entry of the next.
constexpr uint32_t kSecondMasks = 0x264498, kFirstMasks = 0x2644d8, kSecondMasks16 = 0x264518, kFirstMasks16 = 0x264528;
constexpr uint32_t kReadCoefficients = 0x219800, kPut = 0x218ff0, kPutDouble = 0x219020, kAdd = 0x219050,
                   kResidueAdd = 0x21a620;

// These numbers index kCaseAddress and are what the model switches on. They are not the type
// numbers found in a stream; kTypeCase turns those into these, so type 0 is kFill and type 4 is
// kBig.
enum Case { kCopy, kRun, kIntra, kResidue, kInter, kFill, kPattern, kMotion, kRaw, kBig };
constexpr uint32_t kCaseAddress[10] = {0x20ffd0, 0x21006a, 0x210232, 0x2102ca, 0x210415,
                                       0x21058c, 0x2105fe, 0x2108cc, 0x210996, 0x210a2f};
// Type number -> case, as the image's table gives it (a shuffled order).
constexpr int kTypeCase[10] = {kFill, kCopy, kRaw, kRun, kBig, kIntra, kMotion, kResidue, kPattern, kInter};
// kSubNone stands for sub-types 4 and 8, which have a jump table entry but draw nothing. Their
// 16x16 area is still marked in the map and stepped over.
enum SubCase { kSubFill, kSubPattern, kSubRun, kSubIntra, kSubRaw, kSubNone };
constexpr uint32_t kSubCaseAddress[6] = {0x210a5c, 0x210b7f, 0x210ead, 0x21127c, 0x211306, 0x21156e};
// Sub-type 3..9 -> case.
constexpr int kSubTypeCase[7] = {kSubRaw, kSubNone, kSubFill, kSubIntra, kSubPattern, kSubNone, kSubRun};

// Bundle numbers in the buffer table's order.
enum Bundle { kTypes, kSubTypes, kColors, kPatterns, kX, kY, kIntraDc, kInterDc, kRuns };

// Gives the width of a count field: the bit length of the largest count, capped at 15. So 639
// takes 10 bits, and 33279, which needs 16, takes 15.
uint32_t CountBits(uint32_t v) {
    uint32_t b = 0;
    for (; v != 0 && b < 15; v >>= 1) ++b;
    return b;
}

// A run of 1..16 positions along a scan. With `one` set the whole run takes a single colour,
// otherwise each position takes its own. The stream carries length - 1, so that 16 still fits a
// 4-bit symbol.
struct RunCode {
    bool one;
    uint32_t length;
};

// One block of the program with every value it takes.
struct Block {
    // Types 10 and 11 are drawn too. They have no case: nothing is painted, nothing is marked, and
    // the block is stepped over as 8 pixels.
    int type = 0;  // block type byte
    // Stays -1 for a 16x16 type on an odd row, where the decoder takes no sub-type. RowValues
    // leaves such a block out of the sub-type chunk.
    int sub = -1;  // sub-block type byte read (-1: none)
    uint32_t scan = 0;
    std::vector<RunCode> runs;
    // The number of colours depends on the case: 1 for a fill, 2 for a pattern, 64 for raw pixels,
    // and for runs one per single-colour run plus one for each other position.
    std::vector<uint8_t> colours, patterns;
    int x = 0, y = 0;
    // For an inter block dc is the low 16 bits of a signed value, so -5 is held as 0xFFFB. Chunk
    // casts it back to int16_t before it takes magnitudes and signs.
    uint32_t dc = 0, coefficient_bits = 0, q = 0, residue_count = 0, residue_bits = 0;
};

// Holds one int per bit in reading order. Decode puts bit i into byte i / 8 at position i % 8,
// which is also the order of a little-endian 32-bit word read from its lowest bit.
struct BitWriter {
    std::vector<int> bits;
    // One field of the stream, lowest bit first; a field wider than 32 bits has zeros above v.
    void Put(uint32_t v, uint32_t n) {
        // The test on i keeps the shift below 32, since shifting a 32-bit value by its width or
        // more is undefined.
        for (uint32_t i = 0; i < n; ++i) bits.push_back(i < 32 ? int((v >> i) & 1) : 0);
    }
};

// A block program. Each entry of `rows` covers 8 lines, and its blocks' widths add up to `width`,
// with a 16x16 type counting 16 on odd rows as well. `step` is 1 or 2 map columns per 8 pixels,
// and bit 0x8000 of `flags` selects signed colours.
struct Plane {
    uint32_t width, height, pitch, step, flags;
    std::vector<std::vector<Block>> rows;
};

// A test makes a Plane, turns it into bits with Stream, runs Decode on them and compares the guest
// memory with what Model paints. Model reads the same random scans and masks that SetUp wrote to
// the guest, so a change to either copy must be made to both.
struct PlaneDecoderTest : GuestFixture {
    // A fixed seed makes each test repeatable, as every test gets a new fixture. The draws share
    // this one sequence, so an added or removed draw changes all the later ones, including those
    // that the coverage counts at the end of the random test rely on.
    std::mt19937 rng{0x20f8};
    // One inverse table serves every tree, because all shapes hold the same code and every tree
    // uses the identity order.
    uint8_t code_of[16];  // symbol -> 4-bit peek value of shape 0
    uint32_t shape_tables[8];  // shapes 1..7: copies of shape 0
    uint8_t scans[16][64];
    uint32_t masks1[16], masks2[16], masks16a[4], masks16b[4];

    void SetUp() override {
        GuestFixture::SetUp();
        // Shape 0: a 4-bit code whose table permutes the peeked value.
        uint8_t perm[16];
        // 7 is odd, so i * 7 + 3 modulo 16 hits each value once: 0 gives 3, 1 gives 10, 2 gives 1.
        // A decoder that used the peeked bits directly as the symbol would therefore give wrong
        // values.
        for (int i = 0; i < 16; ++i) perm[i] = uint8_t((i * 7 + 3) & 15);
        const uint32_t table = AllocData(16);
        for (int p = 0; p < 16; ++p) {
            // The high nibble is the code's length and the low nibble the symbol. Peek 0 gets
            // 0x43, that is 4 bits and symbol 3, so code_of[3] is 0.
            WriteGuestU8(table + p, uint8_t(0x40 | perm[p]));
            code_of[perm[p]] = uint8_t(p);
        }
        WriteGuestU32(kShapeTables, table);
        WriteGuestU8(kShapeLengths, 4);
        // The copies decode exactly like shape 0 but have their own addresses, which lets a test
        // tell from a table pointer which shape a tree was given.
        for (uint32_t n = 1; n < 8; ++n) {
            shape_tables[n] = AllocData(16);
            for (uint32_t p = 0; p < 16; ++p) WriteGuestU8(shape_tables[n] + p, ReadGuestU8(table + p));
            WriteGuestU32(kShapeTables + 4 * n, shape_tables[n]);
            WriteGuestU8(kShapeLengths + n, 4);
        }
        shape_tables[0] = table;
        // Symbols 12, 13, 14 and 15 get the lengths 4, 8, 12 and 16.
        for (uint32_t s = 12; s < 16; ++s) WriteGuestU8(kRunLengths + s, uint8_t(4 * (s - 11)));
        // The jump tables are indexed by the stream's type number, so the case goes through
        // kTypeCase first. The second table starts at sub-type 3, which is its entry 0.
        for (int t = 0; t < 10; ++t) WriteGuestU32(kBlockCases + 4 * t, kCaseAddress[kTypeCase[t]]);
        for (int s = 0; s < 7; ++s) WriteGuestU32(kSubBlockCases + 4 * s, kSubCaseAddress[kSubTypeCase[s]]);
        for (int s = 0; s < 16; ++s) {
            // Each scan is a shuffle of 0..63, so a complete run block sets every pixel once and a
            // wrong scan number or position shows in the picture.
            for (int i = 0; i < 64; ++i) scans[s][i] = uint8_t(i);
            std::shuffle(scans[s], scans[s] + 64, rng);
            WriteBytes(kScans + 64 * s, scans[s], 64);
        }
        for (int i = 0; i < 16; ++i) {
            // The masks are independent random words, not complements. A decoder that derived one
            // mask from the other would differ from the model, which ANDs each colour with its own
            // mask and ORs the two.
            masks1[i] = rng(), masks2[i] = rng();
            WriteGuestU32(kFirstMasks + 4 * i, masks1[i]);
            WriteGuestU32(kSecondMasks + 4 * i, masks2[i]);
        }
        for (int i = 0; i < 4; ++i) {
            masks16a[i] = rng(), masks16b[i] = rng();
            WriteGuestU32(kFirstMasks16 + 4 * i, masks16a[i]);
            WriteGuestU32(kSecondMasks16 + 4 * i, masks16b[i]);
        }
        InstallFakes();
    }

    // Recording fakes of the transform and residue routines, each leaving a trace that
    // depends on every argument; the coefficient reader takes 6 bits into coefficient 1.
    std::vector<uint32_t> return_addresses;
    // Optional hook called by the kPut fake after the pixels are written but before it returns, so
    // the return address and the arguments are still on the guest stack.
    std::function<void(GuestContext*)> after_put;
    void InstallFakes() {
        // Loads the decoder's bit reader from guest memory, takes n bits and stores the reader
        // back. Without the store the decoder would go on from the old position and read these
        // bits again.
        auto take_bits = [](uint32_t reader, uint32_t n) {
            guest::video::PlaneBits b = guest::video::LoadPlaneBits(reader);
            const uint32_t v = guest::video::ReadPlaneBits(b, n);
            guest::video::StorePlaneBits(reader, b);
            return v;
        };
        FakeMany({
            {kReadCoefficients, [this, take_bits](GuestContext* c) {
                 // Offset 0 from esp holds the return address, so the arguments start at 4. The
                 // addresses collected here let the random test check that the calls came from
                 // within the decoder.
                 return_addresses.push_back(guest::Stack(c, 0));
                 EXPECT_EQ(guest::Stack(c, 4), c->ebp - 0x1E0);  // the coefficients in the decoder's frame
                 const uint16_t bits = uint16_t(take_bits(guest::Stack(c, 8), 6));
                 // Coefficients are 16-bit, so number 1 is at byte offset 2. Coefficient 0 is left
                 // as the decoder set it, and the drawing fakes mix it in to expose a wrong DC
                 // value.
                 WriteGuestU16(guest::Stack(c, 4) + 2, bits);
                 // This fake leaves its arguments on the stack for the caller, while the drawing
                 // fakes below remove theirs: 16 bytes for four arguments, 20 for five.
                 guest::Ret(c, 0);
             }},
            {kPut, [this](GuestContext* c) {
                 return_addresses.push_back(guest::Stack(c, 0));
                 const uint32_t d = guest::Stack(c, 4), p = guest::Stack(c, 8), k = guest::Stack(c, 12), q = guest::Stack(c, 16);
                 EXPECT_EQ(k, c->ebp - 0x1E0);
                 // The byte written mixes DC, coefficient 1, q and the pixel's index, and Model
                 // repeats the formula. With DC 300, coefficient 42 and q 9, pixel 0 is 300 + 126
                 // + 153 = 579, stored as 67.
                 for (uint32_t i = 0; i < 64; ++i)
                     WriteGuestU8(d + (i >> 3) * p + (i & 7), uint8_t(ReadGuestU16(k) + 3 * ReadGuestU16(k + 2) + 17 * q + i));
                 if (after_put) after_put(c);
                 guest::Ret(c, 16);
             }},
            {kPutDouble, [this](GuestContext* c) {
                 return_addresses.push_back(guest::Stack(c, 0));
                 const uint32_t d = guest::Stack(c, 4), p = guest::Stack(c, 8), k = guest::Stack(c, 12), q = guest::Stack(c, 16);
                 // Covers 16x16 pixels and adds 0x55, so that a call to the 8x8 routine in its
                 // place cannot give the same picture.
                 for (uint32_t i = 0; i < 256; ++i)
                     WriteGuestU8(d + (i >> 4) * p + (i & 15),
                                  uint8_t(ReadGuestU16(k) + 3 * ReadGuestU16(k + 2) + 17 * q + i + 0x55));
                 guest::Ret(c, 16);
             }},
            {kAdd, [this](GuestContext* c) {
                 return_addresses.push_back(guest::Stack(c, 0));
                 const uint32_t d = guest::Stack(c, 4), p = guest::Stack(c, 8), k = guest::Stack(c, 12),
                                q = guest::Stack(c, 16), pred = guest::Stack(c, 20);
                 // The prediction is read as 64 consecutive bytes, without the plane's pitch.
                 // Coefficient 1 is weighted by 5 here instead of 3, which keeps this trace apart
                 // from that of kPut.
                 for (uint32_t i = 0; i < 64; ++i)
                     WriteGuestU8(d + (i >> 3) * p + (i & 7),
                                  uint8_t(ReadGuestU8(pred + i) + ReadGuestU16(k) + 5 * ReadGuestU16(k + 2) + q));
                 guest::Ret(c, 20);
             }},
            {kResidueAdd, [this, take_bits](GuestContext* c) {
                 return_addresses.push_back(guest::Stack(c, 0));
                 const uint32_t d = guest::Stack(c, 4), p = guest::Stack(c, 8), n = guest::Stack(c, 16),
                                pred = guest::Stack(c, 20);
                 // The 3 bits stand in for the residue's own data. The count before them is read
                 // by the decoder and arrives here as the fourth argument.
                 const uint32_t w = take_bits(guest::Stack(c, 12), 3);
                 for (uint32_t i = 0; i < 64; ++i)
                     WriteGuestU8(d + (i >> 3) * p + (i & 7), uint8_t(ReadGuestU8(pred + i) + n + 7 * w));
                 guest::Ret(c, 20);
             }},
        });
    }

    // ---- the program ----
    uint8_t Colour(bool signed_colours) { return uint8_t(signed_colours ? 1 + rng() % 255 : rng() % 256); }
    // Draws runs that end at exactly 63 or 64. At 63 one position is left, and it takes a colour
    // with no run code; at 64 nothing is left. An `end_at` of 64 must therefore never stop at 63.
    void RandomRuns(Block& b, bool signed_colours, int end_at) {
        b.scan = rng() % 16;
        uint32_t pos = 0;
        while (pos < 63) {
            uint32_t r = 1 + rng() % std::min<uint32_t>(16, uint32_t(end_at) - pos);
            // With end_at 64, a run that would stop at 63 is made one longer and stops at 64. A
            // run of 16 cannot grow, so it shrinks: from 47 it stops at 62, and the next draw,
            // whether 1 or 2, then ends at 64.
            if (end_at == 64 && pos + r == 63) r = r < 16 ? r + 1 : r - 1;  // step over 63
            const bool one = rng() & 1;
            b.runs.push_back({one, r});
            for (uint32_t k = 0; k < (one ? 1 : r); ++k) b.colours.push_back(Colour(signed_colours));
            pos += r;
        }
        if (pos == 63) b.colours.push_back(Colour(signed_colours));
    }
    // Draws just the values that the block's case takes, because RowValues writes whatever is
    // present into the chunks. A value the decoder does not consume would shift all later ones of
    // that bundle.
    Block RandomBlock(int type, bool even_row, bool signed_colours) {
        Block b;
        b.type = type;
        const int kind = type <= 9 ? kTypeCase[type] : -1;
        auto colours = [&](int n) {
            for (int i = 0; i < n; ++i) b.colours.push_back(Colour(signed_colours));
        };
        auto patterns = [&](int n) {
            for (int i = 0; i < n; ++i) b.patterns.push_back(uint8_t(rng()));
        };
        // Offsets run from -15 to 15, so the magnitude fits one 4-bit symbol.
        auto motion = [&]() { b.x = int(rng() % 31) - 15, b.y = int(rng() % 31) - 15; };
        auto transform = [&](bool inter) {
            // Inter values span -1023..1023, for a 10-bit magnitude and a sign; intra values span
            // 0..2047, for 11 plain bits.
            b.dc = inter ? uint32_t(int(rng() % 2047) - 1023) & 0xFFFF : rng() % 2048;
            b.coefficient_bits = rng() % 64;
            b.q = rng() % 16;
        };
        switch (kind) {
        case kRun: RandomRuns(b, signed_colours, rng() % 2 ? 63 : 64); break;
        case kIntra: transform(false); break;
        case kResidue:
            motion();
            b.residue_count = rng() % 128, b.residue_bits = rng() % 8;
            break;
        case kInter: motion(), transform(true); break;
        case kFill: colours(1); break;
        case kPattern: colours(2), patterns(8); break;
        case kMotion: motion(); break;
        case kRaw: colours(64); break;
        case kBig:
            // On an odd row a 16x16 type takes no sub-type and no values; it only steps over 16
            // pixels.
            if (!even_row) break;
            // Sub-types 0..2, 10 and 11 lie outside the jump table. The byte is still consumed,
            // nothing is drawn, and the area is marked all the same.
            b.sub = int(rng() % 12);  // 3..9 and some outside
            if (b.sub < 3 || b.sub > 9) break;
            switch (kSubTypeCase[b.sub - 3]) {
            case kSubFill: colours(1); break;
            case kSubPattern: colours(2), patterns(8); break;
            case kSubRun: RandomRuns(b, signed_colours, rng() % 2 ? 63 : 64); break;
            case kSubIntra: transform(false); break;
            case kSubRaw: colours(64); break;
            default: break;
            }
            break;
        default: break;
        }
        return b;
    }
    Plane RandomPlane(uint32_t width, uint32_t height, uint32_t step, uint32_t flags) {
        // The pitch exceeds the width by 8, 16 or 24 bytes, so a mix-up of the two shows, and so
        // does a write into the columns between them.
        Plane p{width, height, width + 8 * uint32_t(1 + rng() % 3), step, flags, {}};
        const bool signed_colours = flags & 0x8000;
        for (uint32_t y = 0; y < height; y += 8) {
            std::vector<Block> row;
            for (uint32_t left = width; left > 0;) {
                int type = rng() % 4 == 0 ? 4 : int(rng() % 12);  // type 4 is the 16x16 case, drawn often
                // A 16x16 area needs two columns, and on an even row the row below.
                const bool big_fits = left >= 16 && ((y & 8) != 0 || y + 16 <= height);
                while (type <= 9 && kTypeCase[type] == kBig && !big_fits) type = int(rng() % 12);
                row.push_back(RandomBlock(type, (y & 8) == 0, signed_colours));
                // The fit test above keeps a 16x16 type from being drawn with 8 pixels left, so
                // `left` reaches 0 exactly and cannot wrap below it.
                left -= (type <= 9 && kTypeCase[type] == kBig) ? 16 : 8;
            }
            p.rows.push_back(row);
        }
        return p;
    }

    // ---- the stream ----
    void Symbol(BitWriter& w, uint32_t s) { w.Put(code_of[s], 4); }
    // A sign bit follows only a magnitude other than zero: -5 is symbol 5 and a 1, and 0 is symbol
    // 0 alone. A sign written after a zero would shift the rest of the stream by one bit.
    void Signed(BitWriter& w, int v) {
        Symbol(w, uint32_t(std::abs(v)));
        if (v != 0) w.Put(v < 0, 1);
    }
    // Collects one bundle's values for a row in the order the blocks use them. Stream relies on it
    // both for a chunk's contents and for counting what a row uses up, so it has to agree with
    // what the decoder takes per block.
    static std::vector<uint32_t> RowValues(const std::vector<Block>& row, int bundle) {
        std::vector<uint32_t> v;
        for (const Block& b : row) {
            const int kind = b.type <= 9 ? kTypeCase[b.type] : -1;
            switch (bundle) {
            case kTypes: v.push_back(uint32_t(b.type)); break;
            case kSubTypes:
                if (b.sub >= 0) v.push_back(uint32_t(b.sub));
                break;
            case kColors: v.insert(v.end(), b.colours.begin(), b.colours.end()); break;
            case kPatterns: v.insert(v.end(), b.patterns.begin(), b.patterns.end()); break;
            case kX:
            case kY:
                if (kind == kResidue || kind == kInter || kind == kMotion) v.push_back(uint32_t(bundle == kX ? b.x : b.y));
                break;
            case kIntraDc:
                // A 16x16 intra sub-block takes its DC from the same bundle as an 8x8 intra block.
                if (kind == kIntra || (kind == kBig && b.sub >= 3 && b.sub <= 9 && kSubTypeCase[b.sub - 3] == kSubIntra))
                    v.push_back(b.dc);
                break;
            case kInterDc:
                if (kind == kInter) v.push_back(b.dc);
                break;
            case kRuns:
                for (const RunCode& r : b.runs) v.push_back(r.length - 1);
                break;
            }
        }
        return v;
    }
    // Writes one chunk: a count, then the values in the bundle's own coding. The count field's
    // width follows from the largest count possible at this plane width, so it stays the same for
    // all rows of a plane.
    void Chunk(BitWriter& w, const Plane& p, int bundle, const std::vector<uint32_t>& values) {
        const uint32_t bw = p.width / 8;
        const uint32_t most[9] = {bw + 511, p.width / 16 + 511, bw * 64 + 511, bw * 8 + 511, bw + 511,
                                  bw + 511, bw + 511,           bw + 511,      bw * 48 + 511};
        w.Put(uint32_t(values.size()), CountBits(most[bundle]));
        // A count of zero stands alone. Neither the flag bit nor any value follows it.
        if (values.empty()) return;
        const bool signed_colours = p.flags & 0x8000;
        switch (bundle) {
        case kTypes:
        case kSubTypes:
        case kRuns:
            // A 0 here says that every value has its own code. A 1 would be followed by a single
            // value for the whole chunk, a form that EdgePlanes writes by hand.
            w.Put(0, 1);
            for (uint32_t v : values) Symbol(w, v);
            break;
        case kColors:
            w.Put(0, 1);
            for (uint32_t c : values) {
                // Signed colours are stored as magnitude and sign around 128: 200 becomes 72, and
                // 100 becomes 156, which is 128 + 28. Colour 0 would give 256, whose high part 16
                // has no code, and so Colour() draws from 1 up in this mode.
                const uint32_t v = !signed_colours ? c : c >= 128 ? c - 128 : 256 - c;
                Symbol(w, v >> 4), Symbol(w, v & 15);
            }
            break;
        case kPatterns:
            // Patterns have no flag bit, and their low nibble comes first, the reverse of the
            // colours above.
            for (uint32_t v : values) Symbol(w, v & 15), Symbol(w, v >> 4);
            break;
        case kX:
        case kY:
            w.Put(0, 1);
            for (uint32_t v : values) Signed(w, int(v));
            break;
        case kIntraDc:
        case kInterDc: {
            const bool s = bundle == kInterDc;
            // The first value is written in full, and the others as differences in groups of up to
            // eight.
            const int16_t first = int16_t(values[0]);
            if (s) {
                w.Put(uint32_t(std::abs(first)), 10);
                if (first != 0) w.Put(first < 0, 1);
            } else {
                w.Put(values[0], 11);
            }
            for (size_t i = 1; i < values.size(); i += 8) {
                const size_t g = std::min<size_t>(8, values.size() - i);
                bool all_same = true;
                // The group is compared with the value before it, which may belong to the previous
                // group. If all are equal, a width of 0 says so and the group takes no more bits.
                for (size_t k = 0; k < g; ++k) all_same &= values[i + k] == values[i - 1];
                w.Put(all_same ? 0 : 13, 4);
                if (all_same) continue;
                for (size_t k = 0; k < g; ++k) {
                    // Each difference is against the value just before it, so 300, 300, 310 is 300
                    // in full and then a group with 0 and +10. Thirteen bits hold the largest
                    // difference, 2047, with room to spare.
                    const int e = int(int16_t(values[i + k])) - int(int16_t(values[i + k - 1]));
                    w.Put(uint32_t(std::abs(e)), 13);
                    if (e != 0) w.Put(e < 0, 1);
                }
            }
            break;
        }
        }
    }
    // The plane's 23 code trees, every one shape 0 in the identity order; with
    // `numbered_trees`, the seven bundle trees take shapes 1..7 in the order they are read
    // (an explicit order of the one symbol 0, the rest appended: the identity again), and
    // shapes 1..7 are copies of shape 0 at their own addresses.
    bool numbered_trees = false;
    // The trees come in the order types, sub-types, sixteen high-nibble trees, colours, patterns,
    // x, y, runs. The two DC bundles have none. In the plain form that is 23 trees of 4 bits, or
    // 92 bits.
    void CodeTrees(BitWriter& w) const {
        for (uint32_t t = 0; t < 7; ++t) {
            if (t == 2) {
                for (int k = 0; k < 16; ++k) w.Put(0, 4);  // the high-nibble trees
            }
            if (numbered_trees) {
                // The fields are the shape, a 1 for an explicit order, a 0 for a list of one
                // symbol, and that symbol. A numbered tree thus takes 12 bits instead of 4.
                w.Put(1 + t, 4), w.Put(1, 1), w.Put(0, 3), w.Put(0, 4);
            } else {
                w.Put(0, 4);  // shape 0, identity order
            }
        }
    }
    // Each bundle gets a chunk when it is used up: the next row with values of it (from
    // this one on), or a count of 0 when no row has any.
    std::vector<int> Stream(const Plane& p) {
        BitWriter w;
        CodeTrees(w);
        // `queued` counts the values sent but not yet used, and `dead` marks a bundle whose zero
        // count has been sent. A dead bundle gets no further count, since the decoder does not
        // read one.
        size_t queued[9] = {};
        bool dead[9] = {};
        for (size_t r = 0; r < p.rows.size(); ++r) {
            for (int bundle = 0; bundle < 9; ++bundle) {
                if (queued[bundle] != 0 || dead[bundle]) continue;
                // The decoder refills an empty bundle at the start of a row whether or not that
                // row needs it. If the first inter block is in row 2, its DC chunk is therefore
                // already written at row 0.
                size_t from = r;
                while (from < p.rows.size() && RowValues(p.rows[from], bundle).empty()) ++from;
                const auto values = from < p.rows.size() ? RowValues(p.rows[from], bundle) : std::vector<uint32_t>{};
                Chunk(w, p, bundle, values);
                queued[bundle] = values.size();
                dead[bundle] = values.empty();
            }
            // The blocks' own bits follow after all of the row's chunks, in block order, because
            // the decoder reads them while it draws.
            for (const Block& b : p.rows[r]) {
                const int kind = b.type <= 9 ? kTypeCase[b.type] : -1;
                const int sub = kind == kBig && b.sub >= 3 && b.sub <= 9 ? kSubTypeCase[b.sub - 3] : -1;
                if (kind == kRun || sub == kSubRun) {
                    w.Put(b.scan, 4);
                    // The lengths come from the runs bundle; only the scan number and the
                    // one-colour flags are in the block's own bits.
                    for (const RunCode& run : b.runs) w.Put(run.one, 1);
                }
                if (kind == kIntra || kind == kInter || sub == kSubIntra) {
                    // The six coefficient bits are taken by the kReadCoefficients fake, and the
                    // decoder itself reads the four bits of q after them. The two widths must
                    // match the fake and the decoder.
                    w.Put(b.coefficient_bits, 6);
                    w.Put(b.q, 4);
                }
                if (kind == kResidue) {
                    w.Put(b.residue_count, 7);
                    w.Put(b.residue_bits, 3);
                }
            }
            // A chunk holds exactly one row's values. Rows before that one subtract 0 and that row
            // brings the count back to 0, so the unsigned count does not wrap.
            for (int bundle = 0; bundle < 9; ++bundle) queued[bundle] -= RowValues(p.rows[r], bundle).size();
        }
        return w.bits;
    }

    // ---- the model ----
    struct Image {
        // Both are sized and filled by the caller. The plane starts as 0xC6 throughout, as in
        // guest memory, so pixels that should stay untouched are compared as well.
        std::vector<uint8_t> plane, map;
    };
    void Model(const Plane& p, const std::vector<uint8_t>& reference, Image& out) {
        auto at = [&](uint32_t x, uint32_t y) -> uint8_t& { return out.plane[y * p.pitch + x]; };
        // A map byte covers 16 pixels across at step 1 and 8 at step 2. With a pitch of 48 that
        // makes 3 or 6 bytes per map row.
        const uint32_t map_stride = p.pitch / (16 / p.step);
        uint32_t map_row = 0;
        auto mark = [&](uint32_t column) { out.map[map_row + (column >> 1)] = 1; };
        auto source = [&](uint32_t bx, uint32_t by, int x, int y) {
            // `last` is the offset of the lowest, rightmost 8x8 block in the buffer. With pitch 24
            // and height 8 it is 192 - 168 - 8 = 16.
            const int64_t last = int64_t(p.pitch) * p.height - 7 * int64_t(p.pitch) - 8;
            int64_t off = int64_t(by) * p.pitch + bx + int64_t(y) * p.pitch + x;
            // The limit applies to the linear offset and not to x and y separately. An offset to
            // the left of column 0 on a lower row thus reads from the end of the line above, and
            // only one that leaves the buffer is moved.
            off = std::max<int64_t>(0, std::min(off, last));
            std::vector<uint8_t> blk(64);
            for (int i = 0; i < 64; ++i) blk[i] = reference[size_t(off) + (i >> 3) * p.pitch + (i & 7)];
            return blk;
        };
        auto runs = [&](const Block& b) {
            std::vector<uint8_t> blk(64, 0);
            size_t ci = 0;
            uint32_t pos = 0;
            for (const RunCode& r : b.runs) {
                // A run that would pass position 64 is cut there, and the rest of its length is
                // dropped.
                const uint32_t n = std::min(r.length, 64 - pos);
                const uint8_t one = r.one ? b.colours[ci++] : 0;
                for (uint32_t k = 0; k < n; ++k) blk[scans[b.scan][pos + k]] = r.one ? one : b.colours[ci++];
                pos += n;
            }
            // When the runs stop at 63, the last position takes the next colour. No run code or
            // flag exists for it.
            if (pos == 63) blk[scans[b.scan][63]] = b.colours[ci];
            return blk;
        };
        for (size_t r = 0; r < p.rows.size(); ++r) {
            const uint32_t by = uint32_t(r) * 8;
            uint32_t bx = 0, column = 0;
            for (const Block& b : p.rows[r]) {
                const int kind = b.type <= 9 ? kTypeCase[b.type] : -1;
                auto put8 = [&](const std::vector<uint8_t>& blk) {
                    for (int i = 0; i < 64; ++i) at(bx + (i & 7), by + (i >> 3)) = blk[i];
                };
                auto put16 = [&](const std::vector<uint8_t>& blk) {
                    for (int i = 0; i < 256; ++i) at(bx + (i & 15), by + (i >> 4)) = blk[(i >> 5) * 8 + ((i & 15) >> 1)];
                };
                // This comes before any marking, so the block leaves no trace in the map and the
                // remaining 8 pixels keep their old contents.
                if (kind == kBig && p.width - bx <= 8) break;  // no room for the area: the row ends
                std::vector<uint8_t> blk(64);
                // A plain copy does not count as a change, even though its pixels are written. The
                // 16x16 types mark their own two columns further down.
                if (kind != kCopy && kind != -1 && kind != kBig) mark(column);
                switch (kind) {
                case kCopy: put8(source(bx, by, 0, 0)); break;
                case kRun: put8(runs(b)); break;
                case kIntra:
                    for (int i = 0; i < 64; ++i) blk[i] = uint8_t(b.dc + 3 * b.coefficient_bits + 17 * b.q + i);
                    put8(blk);
                    break;
                case kResidue: {
                    const auto pred = source(bx, by, b.x, b.y);
                    for (int i = 0; i < 64; ++i) blk[i] = uint8_t(pred[i] + b.residue_count + 7 * b.residue_bits);
                    put8(blk);
                    break;
                }
                case kInter: {
                    const auto pred = source(bx, by, b.x, b.y);
                    for (int i = 0; i < 64; ++i) blk[i] = uint8_t(pred[i] + b.dc + 5 * b.coefficient_bits + b.q);
                    put8(blk);
                    break;
                }
                case kFill: put8(std::vector<uint8_t>(64, b.colours[0])); break;
                case kPattern:
                case kBig: break;
                case kMotion: put8(source(bx, by, b.x, b.y)); break;
                case kRaw: put8(b.colours); break;
                default: break;
                }
                if (kind == kPattern) {
                    // The product repeats the colour in all four bytes of a word, so one mask word
                    // selects between the colours for four pixels.
                    const uint32_t c0 = b.colours[0] * 0x01010101u, c1 = b.colours[1] * 0x01010101u;
                    for (int row = 0; row < 8; ++row) {
                        for (int half = 0; half < 2; ++half) {
                            // The low nibble covers the left four pixels and the high nibble the
                            // right four. Within a word the lowest byte is the leftmost pixel.
                            const uint32_t nib = half ? b.patterns[row] >> 4 : b.patterns[row] & 15;
                            const uint32_t word = (c0 & masks1[nib]) | (c1 & masks2[nib]);
                            for (int k = 0; k < 4; ++k) at(bx + 4 * half + k, by + row) = uint8_t(word >> (8 * k));
                        }
                    }
                }
                if (kind == kBig) {
                    const int sub = b.sub >= 3 && b.sub <= 9 ? kSubTypeCase[b.sub - 3] : -1;
                    std::vector<uint8_t> big(64);
                    switch (sub) {
                    case kSubFill: put16(std::vector<uint8_t>(64, b.colours[0])); break;
                    case kSubRun: put16(runs(b)); break;
                    case kSubRaw: put16(b.colours); break;
                    case kSubIntra:
                        for (int i = 0; i < 256; ++i)
                            at(bx + (i & 15), by + (i >> 4)) = uint8_t(b.dc + 3 * b.coefficient_bits + 17 * b.q + i + 0x55);
                        break;
                    case kSubPattern: {
                        const uint32_t c0 = b.colours[0] * 0x01010101u, c1 = b.colours[1] * 0x01010101u;
                        for (int row = 0; row < 8; ++row) {
                            for (int k = 0; k < 4; ++k) {
                                // Each pattern byte covers 16 pixels here, two bits for every
                                // four, with the lowest pair on the left. Every pattern row is
                                // drawn on two lines, so eight bytes fill the 16x16 area.
                                const uint32_t g = (b.patterns[row] >> (2 * k)) & 3;
                                const uint32_t word = (c0 & masks16a[g]) | (c1 & masks16b[g]);
                                for (int j = 0; j < 4; ++j) {
                                    at(bx + 4 * k + j, by + 2 * row) = uint8_t(word >> (8 * j));
                                    at(bx + 4 * k + j, by + 2 * row + 1) = uint8_t(word >> (8 * j));
                                }
                            }
                        }
                        break;
                    }
                    default: break;
                    }
                    // Both columns are marked even when nothing was drawn, on odd rows as well as
                    // for sub-types without a drawing. At step 1 an even column and its successor
                    // share one map byte, while an odd one touches two.
                    mark(column);
                    mark(column + p.step);
                    // Adds the first half of the 16 pixels; the advance shared by all the blocks
                    // adds the other half.
                    bx += 8, column += p.step;
                }
                bx += 8, column += p.step;
            }
            // At step 1 two block rows share a map row, so the map moves on only after the odd
            // one. At step 2 it moves on after each row.
            if (p.step != 1 || (by & 8) != 0) map_row += map_stride;
        }
    }

    // ---- running it ----
    struct Decoded {
        uint32_t dest, ref, map, stream, buffers, table, result;
        std::vector<uint32_t> sizes;
    };
    static constexpr uint32_t kGuard = 64;
    // Lays out guest memory and calls the decoder. `before` runs once all the addresses are known
    // but ahead of the call, so that a hook set by the test can find the buffers of a decode still
    // in progress.
    Decoded Decode(const Plane& p, const std::vector<int>& bits, const std::vector<uint8_t>& reference,
                   uint32_t map_bytes, std::function<void(Decoded&)> before = {}) {
        Decoded run{};
        const uint32_t plane_bytes = p.pitch * p.height;
        run.dest = AllocData(plane_bytes + 2 * kGuard) + kGuard;
        run.ref = AllocData(plane_bytes + 2 * kGuard) + kGuard;
        run.map = AllocData(map_bytes + 2 * kGuard) + kGuard;
        // The destination gets the same fill as its guards, so a pixel the decoder should have
        // left alone still reads 0xC6. The reference carries that value around it too, and a read
        // beyond it would bring 0xC6 into the picture.
        std::vector<uint8_t> guard(plane_bytes + 2 * kGuard, 0xC6);
        WriteBytes(run.dest - kGuard, guard.data(), guard.size());
        WriteBytes(run.ref - kGuard, guard.data(), guard.size());
        WriteBytes(run.ref, reference.data(), reference.size());
        std::vector<uint8_t> mguard(map_bytes + 2 * kGuard, 0);
        WriteBytes(run.map - kGuard, mguard.data(), mguard.size());
        // The 64 extra bytes leave zeros after the last bit for a reader that fetches whole 32-bit
        // words.
        const uint32_t stream_bytes = uint32_t(bits.size() / 8 + 64);
        run.stream = AllocData(stream_bytes);
        const std::vector<uint8_t> clear(stream_bytes, 0);  // the bits below are set into clear bytes
        WriteBytes(run.stream, clear.data(), clear.size());
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i]) WriteGuestU8(run.stream + uint32_t(i / 8), uint8_t(ReadGuestU8(run.stream + uint32_t(i / 8)) | (1 << (i % 8))));
        uint32_t sizes[9];
        // The buffer sizes come from the real RowBufferSizes, called with the width times the
        // step. The guard after each buffer then tests that these sizes are enough for the
        // decoder.
        guest::video::RowBufferSizes(p.width * p.step, sizes);
        run.table = AllocData(36);
        for (int i = 0; i < 9; ++i) {
            run.sizes.push_back(sizes[i]);
            const uint32_t b = AllocData(sizes[i] + kGuard);
            std::vector<uint8_t> g(sizes[i] + kGuard, 0x3B);
            WriteBytes(b, g.data(), g.size());
            WriteGuestU32(run.table + 4 * i, b);
        }
        if (before) before(run);
        // The stream address goes in ecx, and the ten other arguments are on the stack.
        ctx.ecx = run.stream;
        run.result = CallCdecl(kDecodePlane, {run.dest, run.ref, p.width, p.height, p.pitch, 0x0BAD0BAD, run.map,
                                              p.step, run.table, p.flags});
        return run;
    }
    void ExpectBufferGuards(const Decoded& run) {
        for (int i = 0; i < 9; ++i) {
            const uint32_t b = ReadGuestU32(run.table + 4 * i);
            for (uint32_t k = 0; k < kGuard; ++k) ASSERT_EQ(ReadGuestU8(b + run.sizes[i] + k), 0x3B) << i;
        }
    }
    std::vector<uint8_t> Bytes(uint32_t a, uint32_t n) { return video_test::GuestBytes(a, n); }
    // The padding right of the width is random as well, because a motion offset may reach into it.
    std::vector<uint8_t> RandomReference(const Plane& p) {
        std::vector<uint8_t> r(p.pitch * p.height);
        for (auto& b : r) b = uint8_t(rng());
        return r;
    }
};

TEST_F(PlaneDecoderTest, RandomPlanesMatchTheModel) {
    int ends63 = 0, ends64 = 0, outside = 0, odd16 = 0;
    std::set<int> kinds, sub_kinds;
    for (int trial = 0; trial < 80; ++trial) {
        // The four combinations of step and colour mode come round every four trials. 0x7FFF sets
        // every lower bit except 0x8000, so a decoder that looked at a wrong one of these bits for
        // signed colours would be caught.
        const uint32_t step = 1 + trial % 2, flags = (trial / 2) % 2 ? 0x8000 : 0x7FFF;
        const uint32_t width = 16 + 8 * (rng() % 6), height = 8 * (1 + rng() % 5);
        const Plane p = RandomPlane(width, height, step, flags);
        for (const auto& row : p.rows) {
            for (const Block& b : row) {
                if (!b.runs.empty()) {
                    uint32_t pos = 0;
                    for (const RunCode& r : b.runs) pos += r.length;
                    (pos == 63 ? ends63 : ends64) += 1;
                }
                if (b.sub >= 0 && (b.sub < 3 || b.sub > 9)) ++outside;
                if (b.type <= 9) kinds.insert(kTypeCase[b.type]);
                if (b.sub >= 3 && b.sub <= 9) sub_kinds.insert(kSubTypeCase[b.sub - 3]);
            }
        }
        // Counts 16x16 types on odd rows, where they draw nothing and carry no sub-type.
        for (size_t r = 1; r < p.rows.size(); r += 2) {
            for (const Block& b : p.rows[r]) odd16 += b.type <= 9 && kTypeCase[b.type] == kBig;
        }
        const auto bits = Stream(p);
        const auto reference = RandomReference(p);
        const uint32_t map_bytes = p.pitch / (16 / step) * (height / 8 + 1);
        Image expect{std::vector<uint8_t>(p.pitch * height, 0xC6), std::vector<uint8_t>(map_bytes, 0)};
        const Decoded run = Decode(p, bits, reference, map_bytes);
        Model(p, reference, expect);
        ASSERT_EQ(Bytes(run.dest, p.pitch * height), expect.plane) << "trial " << trial;
        ASSERT_EQ(Bytes(run.map, map_bytes), expect.map) << "trial " << trial;
        for (uint32_t k = 0; k < kGuard; ++k) {
            ASSERT_EQ(ReadGuestU8(run.dest - kGuard + k), 0xC6);
            ASSERT_EQ(ReadGuestU8(run.dest + p.pitch * height + k), 0xC6);
            ASSERT_EQ(ReadGuestU8(run.map - kGuard + k), 0);
            ASSERT_EQ(ReadGuestU8(run.map + map_bytes + k), 0);
        }
        ExpectBufferGuards(run);
        // The result points behind the last 32-bit word taken from the stream. For 92 bits that is
        // three words, or 12 bytes; a bit count that is an exact multiple of 32 takes no further
        // word.
        EXPECT_EQ(run.result, run.stream + 4 * uint32_t((bits.size() + 31) / 32)) << trial;
    }
    // The draws covered the edges that matter.
    EXPECT_GT(ends63, 0);
    EXPECT_GT(ends64, 0);
    EXPECT_GT(outside, 0);
    EXPECT_GT(odd16, 0);
    // 0x211670 is taken as the end of the decoder's code; a call to a fake from elsewhere would
    // show here.
    for (uint32_t r : return_addresses) EXPECT_TRUE(r > kDecodePlane && r < 0x211670) << std::hex << r;
    EXPECT_EQ(kinds.size(), 10u);
    // Five sub-cases that draw and kSubNone.
    EXPECT_EQ(sub_kinds.size(), 6u);
}

Block Fill(int type, uint8_t c) {
    Block b;
    b.type = type;
    b.colours = {c};
    return b;
}

TEST_F(PlaneDecoderTest, EdgePlanes) {
    constexpr int kFillType = 0, kBigType = 4, kRunType = 3, kSkip = 11;
    // Uses EXPECT rather than ASSERT, so one failing edge does not hide the others, and labels
    // each result with `what`.
    auto check = [&](const Plane& p, const char* what) {
        const auto bits = Stream(p);
        const auto reference = RandomReference(p);
        const uint32_t map_bytes = p.pitch / (16 / p.step) * (p.height / 8 + 1);
        Image expect{std::vector<uint8_t>(p.pitch * p.height, 0xC6), std::vector<uint8_t>(map_bytes, 0)};
        const Decoded run = Decode(p, bits, reference, map_bytes);
        Model(p, reference, expect);
        EXPECT_EQ(Bytes(run.dest, p.pitch * p.height), expect.plane) << what;
        EXPECT_EQ(Bytes(run.map, map_bytes), expect.map) << what;
        EXPECT_EQ(run.result, run.stream + 4 * uint32_t((bits.size() + 31) / 32)) << what;
        ExpectBufferGuards(run);
        return run;
    };
    // Height 0: the 23 code trees only.
    {
        const Plane p{16, 0, 24, 1, 0, {}};
        const Decoded run = check(p, "height 0");
        EXPECT_EQ(run.result, run.stream + 12);
    }
    // A 16x16 type with 8 pixels left ends the row without taking a sub-block type; the
    // next row starts where it should.
    {
        Plane p{24, 16, 40, 2, 0, {}};
        // The third block is a 16x16 type with no sub-type, and none is written to the stream. If
        // the decoder took one, or advanced by 16 here, the fills of the next row would come out
        // wrong.
        p.rows.push_back({Fill(kFillType, 0x11), Fill(kFillType, 0x22), Block{}});
        p.rows[0][2].type = kBigType;
        p.rows.push_back({Fill(kFillType, 0x33), Fill(kFillType, 0x44), Fill(kFillType, 0x55)});
        check(p, "16x16 at the row's end");
    }
    // Runs that pass position 64 stop there: 16 x 3 + 12, then 16 of one colour.
    {
        Plane p{8, 8, 16, 2, 0, {}};
        Block b;
        b.type = kRunType;
        b.scan = 5;
        for (uint32_t r : {16u, 16u, 16u, 12u}) {
            b.runs.push_back({false, r});
            for (uint32_t k = 0; k < r; ++k) b.colours.push_back(uint8_t(0x40 + b.colours.size()));
        }
        // The runs so far hold 60 positions, so only 4 of these 16 have room. The single colour is
        // used up once, whatever length is cut off.
        b.runs.push_back({true, 16});
        b.colours.push_back(0xEE);
        p.rows.push_back({b});
        check(p, "overlong run");
    }
    // 4096 pixels wide: 512 blocks a row, so the type, offset and DC counts (of 1023 at
    // most) take 10 bits and the colour count (of 33279) is capped at 15 bits.
    check(RandomPlane(4096, 16, 1, 0x8000), "4096 wide");
    // A type chunk of 1000 bytes fills only its buffer's room.
    {
        const Plane p{16, 8, 24, 1, 0, {}};
        BitWriter w;
        CodeTrees(w);
        // The count is 1000 and the flag says one value for all of them, given directly in 4 bits.
        // Two blocks fit in this row, so the count goes far beyond what the width calls for.
        w.Put(1000, 10), w.Put(1, 1), w.Put(kSkip, 4);
        for (int bundle = kSubTypes; bundle <= kRuns; ++bundle) Chunk(w, p, bundle, {});  // counts of 0
        const auto reference = RandomReference(p);
        const Decoded run = Decode(p, w.bits, reference, 8);
        ExpectBufferGuards(run);
        const uint32_t types = ReadGuestU32(run.table);
        // The fill must reach the last byte of the buffer, while the guard check above shows that
        // it went no further. The value is a type without a case, so the plane must still hold its
        // first contents.
        EXPECT_EQ(ReadGuestU8(types + run.sizes[0] - 1), kSkip);
        EXPECT_EQ(Bytes(run.dest, 24 * 8), std::vector<uint8_t>(24 * 8, 0xC6));
        // 92 bits of code trees, 15 of the type chunk and 8 counts of 10 bits: six words.
        EXPECT_EQ(run.result, run.stream + 24);
    }
}

TEST_F(PlaneDecoderTest, UnknownCasesAreFatal) {
    Plane p{16, 16, 24, 1, 0, {}};
    p.rows.push_back({Fill(0, 1), Fill(0, 2)});
    p.rows.push_back({Fill(0, 3), Fill(0, 4)});
    p.rows[1][0].type = 4, p.rows[1][0].sub = 5, p.rows[1][0].colours.clear();
    const auto bits = Stream(p);
    const auto reference = RandomReference(p);
    // The entry for type 0 now points 4 bytes past the start of the copy case, an address that is
    // no case label. The first block has type 0, so the decoder stops before it uses anything of
    // the second row.
    WriteGuestU32(kBlockCases, 0x20ffd4);
    EXPECT_EXIT(Decode(p, bits, reference, 16), testing::ExitedWithCode(1),
                "jump table at 0020FFC9 went to unknown target 0020FFD4");
    // Type 0 gets its real target back, as the decode in the death test ran in a separate process
    // and this one goes on with the tables.
    WriteGuestU32(kBlockCases, kCaseAddress[kTypeCase[0]]);
    // Sub-block type 5 on the even row below.
    p.rows[1][0].sub = -1;
    p.rows[0] = {Block{}};
    p.rows[0][0].type = 4, p.rows[0][0].sub = 5;
    // The sub-type table starts at 3, so byte offset 8 is the entry for sub-type 5. It is moved 4
    // bytes past the start of the fill case.
    WriteGuestU32(kSubBlockCases + 8, 0x210a60);
    EXPECT_EXIT(Decode(p, Stream(p), reference, 16), testing::ExitedWithCode(1),
                "jump table at 00210A55 went to unknown target 00210A60");
}

// The inline bit reader at a word's edge: a symbol whose peek reaches into the next word
// but whose code fits the buffer leaves the word pointer alone; a longer code takes the
// word; a read of more bits than the buffer holds completes it from the next word.
TEST_F(PlaneDecoderTest, BitReaderAtTheWordEdge) {
    constexpr uint32_t kWords = 0x00C40000, kOrder = 0x00C41000, kTable = 0x00C42000;
    WriteGuestU32(kWords, 0xA5C3F00Du);
    WriteGuestU32(kWords + 4, 0x5A3C0FF2u);
    // The order table maps symbol i to 0xB0 + 3 * i. These values differ from the symbols
    // themselves, so leaving out the lookup would be noticed.
    for (uint32_t i = 0; i < 16; ++i) WriteGuestU8(kOrder + i, uint8_t(0xB0 + 3 * i));
    for (uint32_t peek = 0; peek < 16; ++peek) WriteGuestU8(kTable + peek, uint8_t(((peek & 3) + 1) << 4 | (15 - peek)));
    struct Row {
        uint32_t buffer, count, next_used;  // next_used: the peek's code (its length is (peek & 3) + 1)
    } rows[] = {{0b01, 2, 0}, {0b10, 2, 0}, {0b1, 1, 0}, {0b011, 3, 0}, {0, 0, 0}};
    // The first row peeks 0101 across the edge but its code takes 2 bits, just what is held, so
    // the next word is not consumed. In the second the peek is 0110 with a 3-bit code; the word is
    // taken and 2 + 32 - 3 = 31 bits remain.
    for (const Row& r : rows) {
        guest::video::PlaneBits b{kWords, r.buffer, r.count};
        // Joins the held bits and the next word into one 64-bit value, from which the expected
        // peek, rest and count can be taken without handling the edge.
        const uint64_t all = uint64_t(r.buffer) | uint64_t(0xA5C3F00Du) << r.count;
        const uint32_t peek = uint32_t(all & 15), used = (peek & 3) + 1;
        EXPECT_EQ(guest::video::DecodePlaneSymbol(b, kOrder, 4, kTable), 0xB0u + 3 * (15 - peek)) << r.count;
        if (used <= r.count) {
            EXPECT_EQ(b.next, kWords) << r.count;
            EXPECT_EQ(b.buffer, r.buffer >> used) << r.count;
            EXPECT_EQ(b.count, r.count - used) << r.count;
        } else {
            EXPECT_EQ(b.next, kWords + 4) << r.count;
            EXPECT_EQ(b.buffer, uint32_t(all >> used)) << r.count;
            EXPECT_EQ(b.count, r.count + 32 - used) << r.count;
        }
    }
    // With 6 bits held, reads of 1 and 5 stay within the buffer. The read of 16 takes 10 bits from
    // the next word and leaves 22.
    for (uint32_t n : {1u, 5u, 16u}) {
        guest::video::PlaneBits b{kWords, 0x2Bu, 6};
        const uint64_t all = 0x2Bu | uint64_t(0xA5C3F00Du) << 6;
        const uint32_t v = guest::video::ReadPlaneBits(b, n);
        EXPECT_EQ(v, uint32_t(all & ((1u << n) - 1))) << n;
        EXPECT_EQ(b.next, n <= 6 ? kWords : kWords + 4) << n;
        EXPECT_EQ(b.count, n <= 6 ? 6 - n : 6 + 32 - n) << n;
        EXPECT_EQ(b.buffer, uint32_t(n <= 6 ? 0x2Bu >> n : 0xA5C3F00Du >> (n - 6))) << n;
    }
}

// The decoder's state captured inside an intra block's transform call: the stack from
// the call's arguments up to the decoder's own arguments, the plane, the map and the
// bundle buffers. Restoring it puts the decoder back at that moment.
struct Snapshot {
    // `frame` is the decoder's ebp and `low` the esp at the moment of capture. The stack bytes
    // belong at the address `low`.
    uint32_t frame = 0, low = 0;
    std::vector<uint8_t> stack, plane, map;
    std::vector<std::vector<uint8_t>> buffers;
};

// SetUp decodes one small plane as the standard. A test then captures a second decode part way
// through, restores that state, sets the registers an inner entry expects and calls the entry
// directly. Finishing from there must give the same plane and map.
struct PlaneEntriesTest : PlaneDecoderTest {
    // Frame words (ebp offsets) of the decoder as its continuation points see them.
    static constexpr uint32_t kDest = 8, kPitch = 0x18, kStepWord = 0x24, kSource = 0x28, kLeft = 0x2C;
    // Offsets below ebp are written as 0u - n, so adding them to the 32-bit ebp wraps round to the
    // right address.
    static constexpr uint32_t kBitBuffer = 0u - 8, kBitsLeft = 0u - 4, kNext = 0u - 0x10, kColumn = 0u - 0x14,
                              kBlockRef = 0u - 0x1C, kColorRead = 0u - 0x50, kTypesRead = 0u - 0x80;
    // The distance from ebp down to esp at the loop's entries. Restore computes esp from it, which
    // drops the return address and arguments of the captured call.
    static constexpr uint32_t kLoopEsp = 0x424 + 12;
    Plane plane{32, 24, 48, 1, 0, {}};
    std::vector<int> bits;
    std::vector<uint8_t> reference;
    Decoded primary{};
    std::vector<uint8_t> primary_plane, primary_map;
    // At step 1 and pitch 48 a map row has 3 bytes. The plane's three block rows use two map rows,
    // so the third must stay zero.
    static constexpr uint32_t kMapBytes = 3 * 3;

    void SetUp() override {
        PlaneDecoderTest::SetUp();
        // Row 0: intra, run, fill, fill; row 1 (odd): intra, 16x16, fill; row 2: intra, copy, fill, fill.
        auto intra = [&](uint32_t dc) {
            // Every row of the plane starts with such a block and has no other, so the n-th kPut
            // call belongs to row n and Capture can select a row by number.
            Block b;
            b.type = 5, b.dc = dc, b.coefficient_bits = 0x2A, b.q = 9;
            return b;
        };
        Block run;
        run.type = 3;
        RandomRuns(run, false, 63);
        Block big;
        big.type = 4;
        Block copy;
        copy.type = 1;
        plane.rows = {{intra(300), run, Fill(0, 0x61), Fill(0, 0x62)},
                      {intra(400), big, Fill(0, 0x63)},
                      {intra(500), copy, Fill(0, 0x64), Fill(0, 0x65)}};
        bits = Stream(plane);
        reference = RandomReference(plane);
        primary = Decode(plane, bits, reference, kMapBytes);
        primary_plane = Bytes(primary.dest, plane.pitch * plane.height);
        primary_map = Bytes(primary.map, kMapBytes);
    }
    // Decodes again and captures the state after the n-th intra block's transform.
    Snapshot Capture(int n, Decoded& run) {
        Snapshot snap;
        int calls = 0;
        // Decode returns its result only at the end, so `run` is still unset when the hook fires.
        // The `before` callback supplies a pointer to the structure in use instead.
        const Decoded* live = nullptr;  // the run being decoded, known once its buffers exist
        after_put = [&](GuestContext* c) {
            if (calls++ != n) return;
            snap.frame = c->ebp;
            snap.low = c->esp;
            // The ten arguments take 40 bytes from ebp + 8, so ebp + 0x30 is their end. The range
            // covers the frame and everything below it down to the call.
            snap.stack = Bytes(c->esp, c->ebp + 0x30 - c->esp);
            snap.plane = Bytes(live->dest, plane.pitch * plane.height);
            snap.map = Bytes(live->map, kMapBytes);
            for (int i = 0; i < 9; ++i) snap.buffers.push_back(Bytes(ReadGuestU32(live->table + 4 * i), live->sizes[i]));
        };
        run = Decode(plane, bits, reference, kMapBytes, [&](Decoded& d) { live = &d; });
        // The hook refers to locals of this function, so it must be cleared before they go out of
        // scope.
        after_put = {};
        return snap;
    }
    // False (the test stops) where the capture never ran, so a broken decoder fails the test
    // rather than crash it on an empty snapshot.
    [[nodiscard]] bool Restore(const Snapshot& snap, const Decoded& run) {
        if (snap.buffers.size() != 9) return false;
        // The restored frame holds pointers into the buffers of the decode it was taken from, so
        // `run` must be the one that Capture filled in, not `primary`.
        WriteBytes(snap.low, snap.stack.data(), snap.stack.size());
        WriteBytes(run.dest, snap.plane.data(), snap.plane.size());
        WriteBytes(run.map, snap.map.data(), snap.map.size());
        for (int i = 0; i < 9; ++i) WriteBytes(ReadGuestU32(run.table + 4 * i), snap.buffers[i].data(), snap.buffers[i].size());
        ctx.ebp = snap.frame;
        ctx.esp = snap.frame - kLoopEsp;
        // ecx and edx get marker values, so an entry that used them without loading them first
        // would go wrong visibly.
        ctx.ecx = 0xECECECEC, ctx.edx = 0xEDEDEDED;
        return true;
    }
    uint32_t Word(uint32_t offset) { return ReadGuestU32(ctx.ebp + offset); }
    void AddWord(uint32_t offset, uint32_t v) { WriteGuestU32(ctx.ebp + offset, Word(offset) + v); }
    // The block advance and the next type byte taken, as the loop does before a case.
    void NextBlock() {
        // These frame words move together: destination and reference by 8 bytes, the map column by
        // the step, and the remaining width down by 8. The read position in the types goes on by
        // one because the entries called after this start behind the type fetch.
        AddWord(kDest, 8), AddWord(kBlockRef, 8), AddWord(kColumn, Word(kStepWord)), AddWord(kLeft, 0u - 8);
        AddWord(kTypesRead, 1);
    }
    void LoopRegisters() {
        ctx.ebx = Word(kColumn), ctx.edi = Word(kBitBuffer), ctx.eax = Word(kColorRead), ctx.esi = Word(kPitch);
    }
    // Runs an entry and checks that it left the decoder as the decoder returns.
    void RunEntry(uint32_t entry, const Decoded& run, const std::vector<uint8_t>& want_plane, uint32_t want_result) {
        const uint32_t frame = ctx.ebp;
        LookupGuestFunction(entry)(&ctx);
        // The return has removed the saved ebp and the return address and left the arguments to
        // the caller. The registers compared next were saved in the captured stack, so they show
        // that it was unwound from the right place.
        EXPECT_EQ(ctx.esp, frame + 8);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.eax, want_result);
        EXPECT_EQ(Bytes(run.dest, plane.pitch * plane.height), want_plane) << std::hex << entry;
        EXPECT_EQ(Bytes(run.map, kMapBytes), primary_map) << std::hex << entry;
    }
};

// The nine bundles' parameters in the decoder's frame, as a reader of each bundle sees them.
TEST_F(PlaneEntriesTest, BundleParametersInTheFrame) {
    const uint32_t at[9] = {0x80, 0xF0, 0x50, 0x120, 0x2A0, 0x270, 0x240, 0x210, 0xC0};
    std::vector<uint32_t> first, second;
    after_put = [&](GuestContext* c) {
        // Records the first transform call and ignores later ones, which would otherwise append to
        // the lists.
        if (!first.empty()) return;
        for (uint32_t b : at) {
            first.push_back(ReadGuestU32(c->ebp - b + 8));
            second.push_back(ReadGuestU32(c->ebp - b + 12));
        }
    };
    Decode(plane, bits, reference, kMapBytes);
    after_put = {};
    // Both lists are in Bundle order. The second parameter differs from zero only for the bundles
    // that hold signed values here: the x and y offsets and the inter DC.
    EXPECT_EQ(first, (std::vector<uint32_t>{4, 4, 8, 8, 5, 5, 11, 11, 4}));
    EXPECT_EQ(second, (std::vector<uint32_t>{0, 0, 0, 0, 16, 16, 0, 1024, 0}));
}

// Each bundle's code tree is read into its own record, in the stream's order: block types,
// sub-block types, the high-nibble trees and the colour tree, patterns, x and y offsets, runs.
TEST_F(PlaneEntriesTest, CodeTreesInStreamOrder) {
    numbered_trees = true;
    const auto numbered = Stream(plane);
    // These are in the order the trees are read, not in Bundle order: runs come last and the two
    // DC bundles are absent, as they have no tree.
    const uint32_t at[7] = {0x80, 0xF0, 0x50, 0x120, 0x2A0, 0x270, 0xC0};
    std::vector<uint32_t> tables, nibble_tables;
    after_put = [&](GuestContext* c) {
        if (!tables.empty()) return;
        for (uint32_t b : at) tables.push_back(ReadGuestU32(c->ebp - b + 16 + 20));
        for (uint32_t k = 0; k < 16; ++k) nibble_tables.push_back(ReadGuestU32(c->ebp - 0x424 + 320 + 4 * k));
    };
    const Decoded run = Decode(plane, numbered, reference, kMapBytes);
    after_put = {};
    // Tree t was given shape 1 + t, so the recorded table pointers must be those of shapes 1 to 7
    // in sequence. Two records read in the wrong order would show as swapped addresses.
    EXPECT_EQ(tables, std::vector<uint32_t>(shape_tables + 1, shape_tables + 8));
    EXPECT_EQ(nibble_tables, std::vector<uint32_t>(16, shape_tables[0]));
    EXPECT_EQ(Bytes(run.dest, plane.pitch * plane.height), primary_plane);
    // The numbered trees make the stream longer, so the expected end comes from this stream's own
    // bit count and not from the primary decode.
    EXPECT_EQ(run.result, run.stream + 4 * uint32_t((numbered.size() + 31) / 32));
}

TEST_F(PlaneEntriesTest, BlockAdvanceAndSixteenPixelAdvance) {
    Decoded run{};
    // 0x210065: the block advance after the first intra block.
    const Snapshot first = Capture(0, run);
    ASSERT_TRUE(Restore(first, run)) << "the capture never ran";
    LoopRegisters();
    // Each decode places its stream elsewhere, so the expected result is this stream's address
    // plus the length that the primary decode consumed.
    RunEntry(0x210065, run, primary_plane, run.stream + (primary.result - primary.stream));
    // 0x210ea8: the 16x16 type on the odd row, after its (empty) drawing.
    const Snapshot second = Capture(1, run);
    ASSERT_TRUE(Restore(second, run)) << "the capture never ran";
    NextBlock();
    // ebx and edi hold markers in place of the column and the held bits, so this entry has to load
    // both from the frame.
    ctx.eax = Word(kColorRead), ctx.esi = Word(kPitch), ctx.ebx = 0xB1B1B1B1, ctx.edi = 0xD2D2D2D2;
    RunEntry(0x210ea8, run, primary_plane, run.stream + (primary.result - primary.stream));
}

TEST_F(PlaneEntriesTest, RunBlockFromItsScanRead) {
    Decoded run{};
    const Snapshot snap = Capture(0, run);
    // As captured, then with the reader's bits re-laid so that 4 and then 0 bits are held.
    for (int held : {-1, 4, 0}) {
        ASSERT_TRUE(Restore(snap, run)) << "the capture never ran";
        NextBlock();
        uint32_t result = run.stream + (primary.result - primary.stream);
        if (held >= 0) {
            // The bits still to come, from the buffer and then the words.
            const uint32_t left = Word(kBitsLeft), buffer = Word(kBitBuffer), next = Word(kNext);
            std::vector<int> rest;
            for (uint32_t i = 0; i < left; ++i) rest.push_back(int((buffer >> i) & 1));
            const uint32_t end = run.stream + uint32_t(bits.size() / 8 + 8);
            for (uint32_t a = next; a < end; ++a) {
                for (int i = 0; i < 8; ++i) rest.push_back((ReadGuestU8(a) >> i) & 1);
            }
            // The bits consumed are those of the words fetched, less what is still held. With
            // `next` 8 bytes into the stream and 10 bits left that is 54, and the rest of the
            // plane takes the total minus 54.
            const size_t used = bits.size() - (8 * (next - run.stream) - left);  // bits the plane still takes
            const uint32_t moved_bytes = uint32_t(rest.size() / 8 + 8), moved = AllocData(moved_bytes);
            // Lays the same remaining bits out in a new buffer with exactly `held` of them already
            // in the reader, so the word edge falls at a chosen point of the 4-bit scan number.
            video_test::PlacePlaneBits(rest, uint32_t(held), ctx.ebp + kNext, moved, moved_bytes, Word(kNext + 4));
            // The held bits no longer come from memory, so only the others count towards the words
            // taken. With 100 bits to go and 4 held, that is 96 bits or three words.
            result = moved + 4 * uint32_t((used - size_t(held) + 31) / 32);
        }
        LoopRegisters();
        ctx.ecx = 4, ctx.edx = Word(kBitsLeft);
        // The entry lies behind the comparison of the held bits with 4 and acts on its flags, so
        // they are set here. Carry means too few bits: set when 0 are held, clear with 4.
        guest::FlagsSub<uint32_t>(&ctx, ctx.edx, 4);
        if (held >= 0) {
            EXPECT_EQ(ctx.cf, held == 0 ? 1u : 0u);
        }
        RunEntry(0x210074, run, primary_plane, result);
    }
}

TEST_F(PlaneEntriesTest, CopyBlockRowPairEntries) {
    Decoded run{};
    // The third row's intra block is the one followed by a copy block.
    const Snapshot snap = Capture(2, run);
    for (uint32_t entry : {0x210021u, 0x210027u}) {
        ASSERT_TRUE(Restore(snap, run)) << "the capture never ran";
        NextBlock();
        const uint32_t frame = ctx.ebp, pitch = Word(kPitch), src = Word(kBlockRef), dest = Word(kDest);
        WriteGuestU32(frame + kSource, src);
        LoopRegisters();
        // The copy loop uses ebp for the pitch, so the frame pointer and three other registers
        // wait on the stack. The entry takes them off again, which makes the order of these pushes
        // matter.
        for (uint32_t r : {ctx.esi, ctx.edi, ctx.ebp, ctx.ebx}) ctx.esp -= 4, WriteGuestU32(ctx.esp, r);
        // Points at the fifth line of the block: the first two pairs of lines count as done, and
        // the entry finishes the rest.
        ctx.esi = src + 4 * pitch, ctx.edi = dest + 4 * pitch, ctx.ebp = pitch;
        // Loaded words that the entry stores as they are.
        ctx.eax = 0xA0A1A2A3;
        if (entry == 0x210027) ctx.ebx = 0xB0B1B2B3, ctx.ecx = 0xC0C1C2C3;
        // Rows 0..3 of the block are the copy's, not the entry's: they stay as captured;
        // rows 4..7 come from the reference except the words in registers.
        std::vector<uint8_t> want = primary_plane;
        const uint32_t at = dest - run.dest;
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 8; ++c) want[at + r * pitch + c] = snap.plane[at + r * pitch + c];
        auto put_word = [&](uint32_t offset, uint32_t v) {
            for (int k = 0; k < 4; ++k) want[offset + k] = uint8_t(v >> (8 * k));
        };
        put_word(at + 4 * pitch, 0xA0A1A2A3);
        if (entry == 0x210027) put_word(at + 4 * pitch + 4, 0xB0B1B2B3), put_word(at + 5 * pitch, 0xC0C1C2C3);
        const uint32_t result = run.stream + (primary.result - primary.stream);
        // RunEntry does not fit here, as it takes the frame from ebp, which holds the pitch at
        // this point, so the same checks are written out.
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, frame + 8);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.eax, result);
        EXPECT_EQ(Bytes(run.dest, plane.pitch * plane.height), want) << std::hex << entry;
        EXPECT_EQ(Bytes(run.map, kMapBytes), primary_map);
    }
}

TEST_F(PlaneEntriesTest, KeysInsideInstructionsStop) {
    // None of these addresses starts an instruction. Looking one up and calling it has to end the
    // process; the empty pattern accepts any message.
    for (uint32_t key : {0x210029u, 0x21006cu, 0x21006eu, 0x210073u, 0x210078u, 0x210600u, 0x210e00u, 0x21101bu}) {
        PrepareCall({});
        EXPECT_DEATH(LookupGuestFunction(key)(&ctx), "") << std::hex << key;
    }
}

}  // namespace
