// The plane block decoder: one image plane rebuilt from its bit stream and the same plane
// of the previous frame, in rows of 8x8 blocks of ten kinds (one of them a 16x16 area of
// six sub-kinds at half detail), every drawn block marked in the changed-area map.
//
// Frame (ebp-based, 0x424 bytes of locals):
//   +8 destination of the current block; +0xC reference plane; +0x10 width; +0x14 height;
//   +0x18 pitch; +0x20 map; +0x24 map step; +0x28 the bundle buffer table, later the
//   copy source or the run block's scan order; +0x2C the flags, later the pixels left.
//   -0x10 the plane bit reader (next word, first word, bit buffer at -8, bits left at -4);
//   -0x14 column counter; -0x18 map row; -0x1C reference of the current block; -0x20 y;
//   bundles: colours -0x50, block types -0x80, runs -0xC0, sub-block types -0xF0,
//   patterns -0x120, inter DC -0x210, intra DC -0x240, y offsets -0x270, x offsets -0x2A0;
//   -0x84 colour reader; -0x88 map row stride; -0x90 8 x pitch - width;
//   -0x160 the 8x8 block buffer; -0x1E0 the coefficient block; -0x424 the high-nibble trees.
// In the block loop ebx holds the column counter, edi the bit buffer, eax the colour read
// pointer and esi the pitch; between blocks they equal their frame words.
//
// Calls push return addresses chosen inside this routine's own range.
#include "guest/console/video_decoding/plane_bits.h"
#include "guest/console/video_decoding/value_bundles.h"
#include "guest/console/video_playback/video_file.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20e210, video_read_tree);
GUEST_EXTERN(0x20e620, video_read_color_trees);
GUEST_EXTERN(0x20e690, video_read_block_types);
GUEST_EXTERN(0x20ee80, video_read_runs);
GUEST_EXTERN(0x20f070, video_read_patterns);
GUEST_EXTERN(0x20f270, video_read_motion);
GUEST_EXTERN(0x20f4e0, video_read_dc);
GUEST_EXTERN(0x218ff0, video_idct_put_indexed);
GUEST_EXTERN(0x219020, video_idct_put_double_indexed);
GUEST_EXTERN(0x219050, video_idct_add);
GUEST_EXTERN(0x219800, video_read_coefficients);
GUEST_EXTERN(0x21a620, video_residue_add);

namespace guest {
namespace {
using namespace video;

constexpr uint32_t kBlockCases = 0x211628, kSubBlockCases = 0x211650;
constexpr uint32_t kBlockJump = 0x20ffc9, kSubBlockJump = 0x210a55;
constexpr uint32_t kScans = 0x263ca0;
constexpr uint32_t kSecondMasks = 0x264498, kFirstMasks = 0x2644d8, kSecondMasks16 = 0x264518,
                   kFirstMasks16 = 0x264528;
constexpr uint32_t kReadColorsSigned = 0x20e8f0, kReadColors = 0x20ebd0;
constexpr uint32_t kSignedColors = 0x8000;

constexpr uint32_t kLocals = 0x424;
// ebp offsets (arguments and the words that take their place).
constexpr uint32_t kDest = 8, kReference = 0xC, kWidth = 0x10, kHeight = 0x14, kPitch = 0x18, kMap = 0x20,
                   kStep = 0x24, kBuffers = 0x28, kSource = 0x28, kFlags = 0x2C, kLeft = 0x2C;
constexpr uint32_t kReader = 0u - 0x10, kBitBuffer = 0u - 8, kBitsLeft = 0u - 4, kColumn = 0u - 0x14,
                   kMapRow = 0u - 0x18, kBlockRef = 0u - 0x1C, kRowY = 0u - 0x20, kColorReader = 0u - 0x84,
                   kMapStride = 0u - 0x88, kRowStep = 0u - 0x90, kBlockBuffer = 0u - 0x160,
                   kCoefficients = 0u - 0x1E0, kNibbleSet = 0u - 0x424;
// The nine bundles in the order of the buffer table.
constexpr uint32_t kTypes = 0u - 0x80, kSubTypes = 0u - 0xF0, kColors = 0u - 0x50, kPatterns = 0u - 0x120,
                   kXOffsets = 0u - 0x2A0, kYOffsets = 0u - 0x270, kIntraDc = 0u - 0x240, kInterDc = 0u - 0x210,
                   kRuns = 0u - 0xC0;
constexpr uint32_t kBundleAt[kBundleCount] = {kTypes,    kSubTypes, kColors,  kPatterns, kXOffsets,
                                              kYOffsets, kIntraDc,  kInterDc, kRuns};

uint32_t FrameWord(GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp + offset); }
void SetFrameWord(GuestContext* ctx, uint32_t offset, uint32_t v) { Write32(ctx->ebp + offset, v); }
void AddFrameWord(GuestContext* ctx, uint32_t offset, uint32_t v) { SetFrameWord(ctx, offset, FrameWord(ctx, offset) + v); }

uint32_t ReadBits(GuestContext* ctx, uint32_t n) {
    PlaneBits b = LoadPlaneBits(ctx->ebp + kReader);
    const uint32_t v = ReadPlaneBits(b, n);
    StorePlaneBits(ctx->ebp + kReader, b);
    return v;
}

// The next value of a bundle (values are taken without looking at the end pointer).
uint32_t NextByte(GuestContext* ctx, uint32_t bundle) {
    const uint32_t at = FrameWord(ctx, bundle + kBundleRead);
    SetFrameWord(ctx, bundle + kBundleRead, at + 1);
    return Read8(at);
}
uint32_t NextWord(GuestContext* ctx, uint32_t bundle) {
    const uint32_t at = FrameWord(ctx, bundle + kBundleRead);
    SetFrameWord(ctx, bundle + kBundleRead, at + 2);
    return Read16(at);
}
uint32_t NextColorWord(GuestContext* ctx) { return NextByte(ctx, kColors) * 0x01010101u; }

void MarkMap(GuestContext* ctx, uint32_t column) { Write8(FrameWord(ctx, kMapRow) + (column >> 1), 1); }

// Number of significant bits of v, 15 at most.
uint32_t CountBits(uint32_t v) {
    uint32_t bits = 0;
    for (; v != 0 && bits < 15; v >>= 1) ++bits;
    return bits;
}

// The reference block moved by the next x and y offsets. A vector that leaves the reference
// plane (pitch x height bytes) is not defined by the stream: the source is held inside it.
uint32_t MotionSource(GuestContext* ctx) {
    const int64_t x = S32(Sx8(NextByte(ctx, kXOffsets))), y = S32(Sx8(NextByte(ctx, kYOffsets)));
    const uint32_t plane = FrameWord(ctx, kReference), pitch = FrameWord(ctx, kPitch);
    const int64_t last = int64_t(pitch) * FrameWord(ctx, kHeight) - 7 * int64_t(pitch) - 8;
    int64_t offset = int64_t(FrameWord(ctx, kBlockRef) - plane) + y * pitch + x;
    if (offset > last) offset = last;
    if (offset < 0) offset = 0;
    return plane + static_cast<uint32_t>(offset);
}

// Eight rows of eight bytes, four at a time.
void CopyBlock8(uint32_t from, uint32_t from_pitch, uint32_t to, uint32_t to_pitch) {
    for (uint32_t r = 0; r < 8; ++r) {
        Write32(to + r * to_pitch, Read32(from + r * from_pitch));
        Write32(to + r * to_pitch + 4, Read32(from + r * from_pitch + 4));
    }
}
void FillRows(uint32_t to, uint32_t pitch, uint32_t rows, uint32_t words, uint32_t v) {
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t k = 0; k < words; ++k) Write32(to + r * pitch + 4 * k, v);
    }
}

// One row pair of the 8x8 copy on the copy's registers: esi source, edi destination,
// ebp the pitch of both; eax, ebx, ecx, edx carry the four words.
void CopyRowPair(GuestContext* ctx, bool advance) {
    ctx->eax = Read32(ctx->esi);
    ctx->ebx = Read32(ctx->esi + 4);
    ctx->ecx = Read32(ctx->esi + ctx->ebp);
    ctx->edx = Read32(ctx->esi + ctx->ebp + 4);
    Write32(ctx->edi, ctx->eax);
    Write32(ctx->edi + 4, ctx->ebx);
    Write32(ctx->edi + ctx->ebp, ctx->ecx);
    Write32(ctx->edi + ctx->ebp + 4, ctx->edx);
    if (advance) {
        ctx->esi += 2 * ctx->ebp;
        ctx->edi += 2 * ctx->ebp;
    }
}

void ReloadLoopRegisters(GuestContext* ctx) {
    ctx->edi = FrameWord(ctx, kBitBuffer);
    ctx->eax = FrameWord(ctx, kColors + kBundleRead);
    ctx->esi = FrameWord(ctx, kPitch);
    ctx->ebx = FrameWord(ctx, kColumn);
}

// The runs of a run block into the block buffer through the scan order at +0x28: a flag
// bit per run, one colour for all of it or one colour each. A run that would pass the
// block's 64 positions stops at 64 (the stream never asks for it).
void RunsIntoBlockBuffer(GuestContext* ctx) {
    const uint32_t scan = FrameWord(ctx, kSource), buffer = ctx->ebp + kBlockBuffer;
    uint32_t i = 0;
    do {
        const bool one_colour = ReadBits(ctx, 1) != 0;
        uint32_t n = NextByte(ctx, kRuns) + 1;
        if (n > 64 - i) n = 64 - i;
        if (one_colour) {
            const uint32_t c = NextByte(ctx, kColors);
            for (uint32_t k = 0; k < n; ++k) Write8(buffer + Read8(scan + i + k), static_cast<uint8_t>(c));
        } else {
            for (uint32_t k = 0; k < n; ++k) {
                const uint32_t c = NextByte(ctx, kColors);
                Write8(buffer + Read8(scan + i + k), static_cast<uint8_t>(c));
            }
        }
        i += n;
        YieldCheck(ctx);
    } while (i < 63);
    if (i == 63) {
        const uint32_t c = NextByte(ctx, kColors);
        Write8(buffer + Read8(scan + 63), static_cast<uint8_t>(c));
    }
}

// Each pixel of the 8x8 block buffer as a 2x2 square of the destination.
void DoubleBlockBuffer(GuestContext* ctx) {
    const uint32_t to = FrameWord(ctx, kDest), pitch = FrameWord(ctx, kPitch), from = ctx->ebp + kBlockBuffer;
    for (uint32_t r = 0; r < 8; ++r) {
        for (uint32_t c = 0; c < 8; ++c) {
            const uint32_t pair = Read8(from + 8 * r + c) * 0x0101u;
            Write16(to + 2 * r * pitch + 2 * c, static_cast<uint16_t>(pair));
            Write16(to + (2 * r + 1) * pitch + 2 * c, static_cast<uint16_t>(pair));
        }
    }
}

// The transform cases: the DC from its bundle, the other coefficients from the stream,
// then the quantiser number.
uint32_t ReadCoefficients(GuestContext* ctx, uint32_t dc_bundle, uint32_t ret) {
    Write16(ctx->ebp + kCoefficients, static_cast<uint16_t>(NextWord(ctx, dc_bundle)));
    CallCdecl(ctx, ret, video_read_coefficients, ctx->ebp + kCoefficients, ctx->ebp + kReader);
    return ReadBits(ctx, 4);
}

// Plane set-up: reader, colour reader, strides, bundles with their rooms, code trees.
void SetUpPlane(GuestContext* ctx) {
    const uint32_t width = FrameWord(ctx, kWidth), pitch = FrameWord(ctx, kPitch);
    SetFrameWord(ctx, kReader, ctx->ecx);
    SetFrameWord(ctx, kReader + 4, ctx->ecx);
    SetFrameWord(ctx, kBitBuffer, 0);
    SetFrameWord(ctx, kBitsLeft, 0);
    SetFrameWord(ctx, kColorReader, (FrameWord(ctx, kFlags) & kSignedColors) ? kReadColorsSigned : kReadColors);
    ctx->eax = 16;
    ctx->edx = 0;
    Div32(ctx, 0x20f8e6, FrameWord(ctx, kStep));
    ctx->ecx = ctx->eax;
    ctx->eax = pitch;
    ctx->edx = 0;
    Div32(ctx, 0x20f8ee, ctx->ecx);
    SetFrameWord(ctx, kMapStride, ctx->eax);
    SetFrameWord(ctx, kRowStep, 8 * pitch - width);

    const uint32_t bw = width / 8;
    const uint32_t first[kBundleCount] = {4, 4, 8, 8, 5, 5, 11, 11, 4};
    const uint32_t second[kBundleCount] = {0, 0, 0, 0, 16, 16, 0, 1024, 0};
    const uint32_t most[kBundleCount] = {bw + 511,     width / 16 + 511, bw * 64 + 511, bw * 8 + 511, bw + 511,
                                         bw + 511,     bw + 511,         bw + 511,      bw * 48 + 511};
    uint32_t buffers[kBundleCount], rooms[kBundleCount];
    RowBufferSizes(width * FrameWord(ctx, kStep), rooms);
    for (uint32_t i = 0; i < kBundleCount; ++i) {
        const uint32_t bundle = ctx->ebp + kBundleAt[i];
        buffers[i] = Read32(FrameWord(ctx, kBuffers) + 4 * i);
        Write32(bundle + kBundleRead, 0);
        Write32(bundle + kBundleEnd, 0);
        Write32(bundle + kBundleFirst, first[i]);
        Write32(bundle + kBundleSecond, second[i]);
        Write32(bundle + kBundleCountBits, CountBits(most[i]));
        Write32(bundle + kBundleBuffer, buffers[i]);
    }
    SetBundleRooms(buffers, rooms);

    const uint32_t reader = ctx->ebp + kReader;
    auto tree = [&](uint32_t ret, uint32_t bundle) {
        const uint32_t t = ctx->ebp + bundle + kBundleTree;
        CallCdecl(ctx, ret, video_read_tree, reader, t + 20, t + 16, t);
    };
    tree(0x20fa1e, kTypes);
    tree(0x20fa3b, kSubTypes);
    CallCdecl(ctx, 0x20fa55, video_read_color_trees, ctx->ebp + kColors, reader, ctx->ebp + kNibbleSet);
    tree(0x20fa72, kPatterns);
    tree(0x20fa8f, kXOffsets);
    tree(0x20faac, kYOffsets);
    tree(0x20fac9, kRuns);
}

// The nine readers of a block row, in stream order.
void ReadRowBundles(GuestContext* ctx) {
    const uint32_t reader = ctx->ebp + kReader;
    CallCdecl(ctx, 0x20fe1a, video_read_block_types, ctx->ebp + kTypes, reader);
    CallCdecl(ctx, 0x20fe2b, video_read_block_types, ctx->ebp + kSubTypes, reader);
    CallCdecl(ctx, 0x20fe42, FrameWord(ctx, kColorReader), ctx->ebp + kColors, reader, ctx->ebp + kNibbleSet);
    ctx->edi = ctx->ebp + kPatterns;
    CallCdecl(ctx, 0x20fe53, video_read_patterns, reader);
    CallCdecl(ctx, 0x20fe64, video_read_motion, ctx->ebp + kXOffsets, reader);
    CallCdecl(ctx, 0x20fe75, video_read_motion, ctx->ebp + kYOffsets, reader);
    CallCdecl(ctx, 0x20fe86, video_read_dc, ctx->ebp + kIntraDc, reader);
    CallCdecl(ctx, 0x20fe97, video_read_dc, ctx->ebp + kInterDc, reader);
    CallCdecl(ctx, 0x20fea8, video_read_runs, ctx->ebp + kRuns, reader);
}

// Entries: 0 the routine; 1 0x210021, 2 0x210027 (the copy's third row pair), 3 0x210065
// (the copy's jump to the block advance), 4 0x210074 (the run block's scan read), 5
// 0x210ea8 (after the 16x16 pattern).
void video_decode_plane_body(GuestContext* ctx, int entry) {
    uint32_t t = 0, v = 0, c0 = 0, c1 = 0, to = 0, pitch = 0, source = 0, colour = 0;
    switch (entry) {
    case 1: goto at_210021;
    case 2: goto at_210027;
    case 3: goto at_210065;
    case 4:
        SetFrameWord(ctx, kColors + kBundleRead, ctx->eax);  // the loop's colour pointer
        goto at_210074;
    case 5: goto at_210ea8;
    default: break;
    }
    FrameEnter(ctx, kLocals);
    SetUpPlane(ctx);
    SetFrameWord(ctx, kColumn, 0);
    SetFrameWord(ctx, kMapRow, FrameWord(ctx, kMap));
    SetFrameWord(ctx, kBlockRef, FrameWord(ctx, kReference));
    SetFrameWord(ctx, kRowY, 0);
    if (FrameWord(ctx, kHeight) == 0) goto leave;

row_start:
    ReadRowBundles(ctx);
    SetFrameWord(ctx, kLeft, FrameWord(ctx, kWidth));
    ReloadLoopRegisters(ctx);

block_top:
    SetFrameWord(ctx, kBitBuffer, ctx->edi);
    SetFrameWord(ctx, kColors + kBundleRead, ctx->eax);
    t = NextByte(ctx, kTypes);
    if (t > 9) goto block_advance;
    switch (const uint32_t target = JumpTableTarget(kBlockCases, t)) {
    case 0x20ffd0: goto at_20ffd0;
    case 0x21006a: goto at_21006a;
    case 0x210232: goto at_210232;
    case 0x2102ca: goto at_2102ca;
    case 0x210415: goto at_210415;
    case 0x21058c: goto at_21058c;
    case 0x2105fe: goto at_2105fe;
    case 0x2108cc: goto at_2108cc;
    case 0x210996: goto at_210996;
    case 0x210a2f: goto at_210a2f;
    default: FailJumpTable(ctx, kBlockJump, target);
    }

at_20ffd0:  // copy: the reference block unchanged, the map untouched
    SetFrameWord(ctx, kSource, FrameWord(ctx, kBlockRef));
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->ebx);
    ctx->esi = FrameWord(ctx, kSource);
    ctx->edi = FrameWord(ctx, kDest);
    ctx->ebp = FrameWord(ctx, kPitch);
    CopyRowPair(ctx, true);
    CopyRowPair(ctx, true);
    ctx->eax = Read32(ctx->esi);
at_210021:  // eax = dword 0 of source row 4
    ctx->ebx = Read32(ctx->esi + 4);
    ctx->ecx = Read32(ctx->esi + ctx->ebp);
at_210027:  // also ebx = dword 1 of row 4, ecx = dword 0 of row 5
    ctx->edx = Read32(ctx->esi + ctx->ebp + 4);
    Write32(ctx->edi, ctx->eax);
    Write32(ctx->edi + 4, ctx->ebx);
    Write32(ctx->edi + ctx->ebp, ctx->ecx);
    Write32(ctx->edi + ctx->ebp + 4, ctx->edx);
    ctx->esi += 2 * ctx->ebp;
    ctx->edi += 2 * ctx->ebp;
    CopyRowPair(ctx, false);
    ctx->ebx = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ReloadLoopRegisters(ctx);
at_210065:  // the copy's jump to the block advance
    goto block_advance;

at_21006a:  // run block: the scan number, then the runs into the block buffer
    ctx->ecx = 4;
    ctx->edx = FrameWord(ctx, kBitsLeft);
    FlagsSub<uint32_t>(ctx, ctx->edx, ctx->ecx);
at_210074:  // CF = bits left < 4; ecx = 4, edx = bits left, edi the bit buffer
    if (CondB(ctx)) {
        const uint32_t w = FrameWord(ctx, kReader);
        SetFrameWord(ctx, kReader, w + 4);
        v = (ctx->edi | Shl<uint32_t>(Read32(w), ctx->edx)) & 15;
        ctx->edi = Shr<uint32_t>(Read32(w), ctx->ecx - ctx->edx);
        ctx->edx = ctx->edx + 32 - ctx->ecx;
    } else {
        v = ctx->edi & 15;
        ctx->edi = Shr<uint32_t>(ctx->edi, ctx->ecx);
        ctx->edx -= ctx->ecx;
    }
    SetFrameWord(ctx, kSource, kScans + 64 * v);
    MarkMap(ctx, ctx->ebx);
    SetFrameWord(ctx, kBitsLeft, ctx->edx);
    SetFrameWord(ctx, kBitBuffer, ctx->edi);
    RunsIntoBlockBuffer(ctx);
    CopyBlock8(ctx->ebp + kBlockBuffer, 8, FrameWord(ctx, kDest), FrameWord(ctx, kPitch));
    ReloadLoopRegisters(ctx);
    goto block_advance;

at_210232:  // intra
    MarkMap(ctx, ctx->ebx);
    // tree-check registers-after-call: video_read_coefficients is cdecl with its block and reader
    // on the stack; its body reads ecx and edx only where its secondary entries join it
    v = ReadCoefficients(ctx, kIntraDc, 0x210283);
    CallStdcall(ctx, 0x2102bb, video_idct_put_indexed, FrameWord(ctx, kDest), FrameWord(ctx, kPitch),
                ctx->ebp + kCoefficients, v);
    ReloadLoopRegisters(ctx);
    goto block_advance;

at_2102ca:  // residue over the moved reference block
    MarkMap(ctx, ctx->ebx);
    source = MotionSource(ctx);
    CopyBlock8(source, FrameWord(ctx, kPitch), ctx->ebp + kBlockBuffer, 8);
    v = ReadBits(ctx, 7);
    CallStdcall(ctx, 0x2103fd, video_residue_add, FrameWord(ctx, kDest), FrameWord(ctx, kPitch), ctx->ebp + kReader,
                v, ctx->ebp + kBlockBuffer);
    ReloadLoopRegisters(ctx);
    goto block_advance;

at_210415:  // inter: the transform added to the moved reference block
    MarkMap(ctx, ctx->ebx);
    source = MotionSource(ctx);
    CopyBlock8(source, FrameWord(ctx, kPitch), ctx->ebp + kBlockBuffer, 8);
    // tree-check registers-after-call: video_read_coefficients is cdecl with its block and reader
    // on the stack; its body reads ecx and edx only where its secondary entries join it
    v = ReadCoefficients(ctx, kInterDc, 0x210545);
    CallStdcall(ctx, 0x21057d, video_idct_add, FrameWord(ctx, kDest), FrameWord(ctx, kPitch), ctx->ebp + kCoefficients,
                v, ctx->ebp + kBlockBuffer);
    ReloadLoopRegisters(ctx);
    goto block_advance;

at_21058c:  // fill
    MarkMap(ctx, ctx->ebx);
    colour = NextColorWord(ctx);
    FillRows(FrameWord(ctx, kDest), FrameWord(ctx, kPitch), 8, 2, colour);
    ReloadLoopRegisters(ctx);
    goto block_advance;

at_2105fe:  // two colours by pattern nibbles
    MarkMap(ctx, ctx->ebx);
    c0 = NextColorWord(ctx);
    c1 = NextColorWord(ctx);
    to = FrameWord(ctx, kDest);
    pitch = FrameWord(ctx, kPitch);
    for (uint32_t r = 0; r < 8; ++r) {
        const uint32_t p = NextByte(ctx, kPatterns);
        for (uint32_t half = 0; half < 2; ++half) {
            const uint32_t nibble = half == 0 ? p & 15 : p >> 4;
            Write32(to + r * pitch + 4 * half,
                    (c0 & Read32(kFirstMasks + 4 * nibble)) | (c1 & Read32(kSecondMasks + 4 * nibble)));
        }
    }
    ReloadLoopRegisters(ctx);
    goto block_advance;

at_2108cc:  // motion copy
    MarkMap(ctx, ctx->ebx);
    source = MotionSource(ctx);
    CopyBlock8(source, FrameWord(ctx, kPitch), FrameWord(ctx, kDest), FrameWord(ctx, kPitch));
    ReloadLoopRegisters(ctx);
    goto block_advance;

at_210996:  // raw colours, row by row
    MarkMap(ctx, ctx->ebx);
    to = FrameWord(ctx, kDest);
    pitch = FrameWord(ctx, kPitch);
    for (uint32_t k = 0; k < 64; ++k) Write8(to + (k >> 3) * pitch + (k & 7), static_cast<uint8_t>(NextByte(ctx, kColors)));
    ReloadLoopRegisters(ctx);
    goto block_advance;

at_210a2f:  // 16x16: drawn on an even block row, over two columns and two rows
    // With only 8 pixels left the area does not fit (the stream never asks for it): the
    // block ends the row.
    if (FrameWord(ctx, kLeft) <= 8) goto block_advance;
    if ((FrameWord(ctx, kRowY) & 8) == 0) {
        v = NextByte(ctx, kSubTypes);
        if (v - 3 <= 6) {
            switch (const uint32_t target = JumpTableTarget(kSubBlockCases, v - 3)) {
            case 0x210a5c: goto at_210a5c;
            case 0x210b7f: goto at_210b7f;
            case 0x210ead: goto at_210ead;
            case 0x21127c: goto at_21127c;
            case 0x211306: goto at_211306;
            case 0x21156e: goto sixteen_done;
            default: FailJumpTable(ctx, kSubBlockJump, target);
            }
        }
    }
    goto sixteen_done;

at_210a5c:  // 16x16 fill
    colour = NextColorWord(ctx);
    FillRows(FrameWord(ctx, kDest), FrameWord(ctx, kPitch), 16, 4, colour);
    goto sixteen_done;

at_210b7f:  // 16x16 two colours: each pattern bit covers two pixels of two rows
    c0 = NextColorWord(ctx);
    c1 = NextColorWord(ctx);
    to = FrameWord(ctx, kDest);
    pitch = FrameWord(ctx, kPitch);
    for (uint32_t r = 0; r < 8; ++r) {
        const uint32_t p = NextByte(ctx, kPatterns);
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t group = (p >> (2 * k)) & 3;
            const uint32_t word = (c0 & Read32(kFirstMasks16 + 4 * group)) | (c1 & Read32(kSecondMasks16 + 4 * group));
            Write32(to + 2 * r * pitch + 4 * k, word);
            Write32(to + (2 * r + 1) * pitch + 4 * k, word);
        }
        YieldCheck(ctx);
    }
    ctx->eax = FrameWord(ctx, kColors + kBundleRead);
    ctx->esi = FrameWord(ctx, kPitch);
    goto at_210ea8;

at_210ead:  // 16x16 runs
    SetFrameWord(ctx, kSource, kScans + 64 * ReadBits(ctx, 4));
    RunsIntoBlockBuffer(ctx);
    DoubleBlockBuffer(ctx);
    goto sixteen_done;

at_21127c:  // 16x16 intra, each result pixel doubled
    // tree-check registers-after-call: video_read_coefficients is cdecl with its block and reader
    // on the stack; its body reads ecx and edx only where its secondary entries join it
    v = ReadCoefficients(ctx, kIntraDc, 0x2112c5);
    CallStdcall(ctx, 0x2112f8, video_idct_put_double_indexed, FrameWord(ctx, kDest), FrameWord(ctx, kPitch),
                ctx->ebp + kCoefficients, v);
    goto sixteen_done;

at_211306:  // 16x16 raw: 64 colours, each doubled
    for (uint32_t k = 0; k < 64; ++k) Write8(ctx->ebp + kBlockBuffer + k, static_cast<uint8_t>(NextByte(ctx, kColors)));
    DoubleBlockBuffer(ctx);
    goto sixteen_done;

sixteen_done:
    ctx->eax = FrameWord(ctx, kColors + kBundleRead);
    ctx->esi = FrameWord(ctx, kPitch);
at_210ea8:  // eax the colour read pointer, esi the pitch: the 16-pixel advance
    ctx->ebx = FrameWord(ctx, kColumn);
    ctx->edi = FrameWord(ctx, kBitBuffer);
    AddFrameWord(ctx, kDest, 8);
    AddFrameWord(ctx, kBlockRef, 8);
    AddFrameWord(ctx, kLeft, 0u - 8);
    MarkMap(ctx, ctx->ebx);
    MarkMap(ctx, ctx->ebx + FrameWord(ctx, kStep));
    ctx->ebx += FrameWord(ctx, kStep);
    goto block_advance;

block_advance:
    ctx->ebx += FrameWord(ctx, kStep);
    AddFrameWord(ctx, kDest, 8);
    AddFrameWord(ctx, kBlockRef, 8);
    SetFrameWord(ctx, kColumn, ctx->ebx);
    t = FrameWord(ctx, kLeft);
    SetFrameWord(ctx, kLeft, t - 8);
    // The row ends when its last 8 pixels are done (at or below 8, so that no width can
    // run the row on).
    if (t > 8) {
        YieldCheck(ctx);
        goto block_top;
    }

    // Row end: the map row advances every 16 pixel rows of the plane's scale.
    if (FrameWord(ctx, kStep) != 1 || (FrameWord(ctx, kRowY) & 8) != 0) AddFrameWord(ctx, kMapRow, FrameWord(ctx, kMapStride));
    AddFrameWord(ctx, kDest, FrameWord(ctx, kRowStep));
    AddFrameWord(ctx, kBlockRef, FrameWord(ctx, kRowStep));
    SetFrameWord(ctx, kColumn, 0);
    AddFrameWord(ctx, kRowY, 8);
    if (FrameWord(ctx, kRowY) < FrameWord(ctx, kHeight)) {
        YieldCheck(ctx);
        goto row_start;
    }

leave:
    ctx->eax = FrameWord(ctx, kReader);
    FrameLeave(ctx);
    Ret(ctx, 0);
}

}  // namespace
}  // namespace guest

// cdecl, ecx = the plane stream; (destination, reference, width, height, pitch, -, map,
// map step, bundle buffers, flags): eax = the stream's next word after the plane.
GUEST_FUNCTION(0x20f8b0, video_decode_plane) { video_decode_plane_body(ctx, 0); }

// Continuations inside the routine, on its frame and loop registers.
// The copy's third row pair: eax = dword 0 of source row 4, esi/edi rows 4 of source and
// destination, ebp = pitch, the copy's saved esi, edi, ebp, ebx on the stack.
GUEST_ENTRY(0x210021, video_decode_plane_210021) { video_decode_plane_body(ctx, 1); }
// The same with ebx = dword 1 of row 4 and ecx = dword 0 of row 5 loaded.
GUEST_ENTRY(0x210027, video_decode_plane_210027) { video_decode_plane_body(ctx, 2); }
// The block advance, with the loop registers reloaded.
GUEST_ENTRY(0x210065, video_decode_plane_210065) { video_decode_plane_body(ctx, 3); }
// The run block's scan read: CF = bits left < 4, ecx = 4, edx = bits left.
GUEST_ENTRY(0x210074, video_decode_plane_210074) { video_decode_plane_body(ctx, 4); }
// After the 16x16 pattern: eax = colour read pointer, esi = pitch; the 16-pixel advance.
GUEST_ENTRY(0x210ea8, video_decode_plane_210ea8) { video_decode_plane_body(ctx, 5); }
// Keys inside instructions of the copy, run, pattern and 16x16 cases: nothing reaches them.
// 0x21006c and 0x210078 are taken as such keys (the last byte of the run case's first
// instruction and of its load of bits left), not as starts of the scan read.
GUEST_UNTRANSLATED_ENTRY(0x210029, video_decode_plane_210029);
GUEST_UNTRANSLATED_ENTRY(0x21006c, video_decode_plane_21006c);
GUEST_UNTRANSLATED_ENTRY(0x21006e, video_decode_plane_21006e);
GUEST_UNTRANSLATED_ENTRY(0x210073, video_decode_plane_210073);
GUEST_UNTRANSLATED_ENTRY(0x210078, video_decode_plane_210078);
GUEST_UNTRANSLATED_ENTRY(0x210600, video_decode_plane_210600);
GUEST_UNTRANSLATED_ENTRY(0x210e00, video_decode_plane_210e00);
GUEST_UNTRANSLATED_ENTRY(0x21101b, video_decode_plane_21101b);
