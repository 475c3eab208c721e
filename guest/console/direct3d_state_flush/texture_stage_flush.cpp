// Graphics library: the texture-stage flush (address, control and filter words of each
// dirty stage) and the texture-matrix flush, which arranges each stage's matrix for its
// numbers of input and output coordinates.
#include "guest/console/direct3d_state_flush/flush_common.h"

// Sends texture-stage state to the push buffer in two independent flushes. The first handles only
// stages whose dirty bit is set, folding the stage record, the bound texture and the device-wide
// bias into address, control and filter words. The second visits all four stages unless the vertex
// shader's flags rule it out, and either disables a stage's matrix or sends it rearranged. Both
// store the write pointer at the end of each stage, so the next stage's space test starts from
// up-to-date state.
GUEST_EXTERN(0x1b6cc0, d3d_float_to_int);

namespace guest {
namespace {
constexpr uint32_t kWrapWords = 0x1BD798;
constexpr uint32_t kMinFilterCodes = 0x1BC77C;  // by 3 * min filter + mip filter
constexpr uint32_t kBiasScale = 0x23E8A4, kHalf = 0x22F334;
// The byte table is indexed by the whole case code, so its low part is not table data: code 0x220
// reads 0x1B98A8, which lies 20 bytes past the start of the target table.
constexpr uint32_t kMatrixCaseBytes = 0x1B9688, kMatrixCaseTargets = 0x1B9894;
constexpr uint32_t kDevControlCopies = 0x4D8, kDevBias = 0x5D8, kDevTextureMatrices = 0x950;
constexpr uint32_t kOneBits = 0x3F800000;

// One row of the arranged matrix: a column of the stage's matrix (whole, or with its
// third component moved to the fourth place), zeros, or (0, 0, 0, 1).
enum class Row { kColumn, kColumnAsThree, kZero, kUnit };
// The column is ignored for the zero and unit kinds, which pass 0.
struct RowPlan {
    Row kind;
    uint32_t column;
};

// m00 is moved as a word; every other element passes through a single-precision load and
// store, which quietens a signalling NaN.
uint32_t Element(uint32_t matrix, uint32_t r, uint32_t c) {
    const uint32_t word = Read32(matrix + 16 * r + 4 * c);
    // Infinities have an empty mantissa and pass unchanged; 0x7F800001 becomes 0x7FC00001.
    const bool nan = (word & 0x7F800000) == 0x7F800000 && (word & 0x7FFFFF) != 0;
    return (r == 0 && c == 0) || !nan ? word : word | 0x400000;
}

uint32_t PutRow(uint32_t p, uint32_t matrix, RowPlan row) {
    switch (row.kind) {
        // Reading down a column while writing a row transposes the matrix.
        case Row::kColumn:
            return PutWords(p, Element(matrix, 0, row.column), Element(matrix, 1, row.column),
                            Element(matrix, 2, row.column), Element(matrix, 3, row.column));
        // With two input coordinates the matrix keeps its translation in row 2. Moving that
        // component to the fourth place makes it act on the fourth coordinate, and the 0 drops the
        // third.
        case Row::kColumnAsThree:
            return PutWords(p, Element(matrix, 0, row.column), Element(matrix, 1, row.column), 0,
                            Element(matrix, 2, row.column));
        case Row::kZero: return PutWords(p, 0, 0, 0, 0);
        case Row::kUnit: break;
    }
    return PutWords(p, 0, 0, 0, kOneBits);
}

// The array reference accepts exactly four rows, so 16 words always follow, as the matrix header
// announces.
uint32_t PutMatrix(uint32_t p, uint32_t matrix, const RowPlan (&rows)[4]) {
    for (const RowPlan& row : rows) p = PutRow(p, matrix, row);
    return p;
}
}  // namespace
}  // namespace guest

// (device), ret 4: one burst of five words per dirty stage.
GUEST_FUNCTION(0x1b9150, d3d_flush_texture_stages) {
    const uint32_t device = Arg(ctx, 0);
    // Bits 0 to 3 stand for stages 0 to 3. They are only read here, not cleared.
    const uint32_t flags = Read32(kDirtyFlags);
    for (uint32_t s = 0; s < 4; ++s) {
        if ((flags & (1u << s)) == 0) continue;
        const uint32_t b = StageRecord(s);
        // The low half of the word at +112 is the coordinate index; the mask removes the upper
        // bits, which would otherwise index far beyond the wrap words.
        const uint32_t address_word = Read32(b) | Read32(b + 4) << 8 | Read32(b + 8) << 16 |
                                      Read32(kWrapWords + 4 * (Read32(b + 112) & 0xFFFF));
        uint32_t control = Read32(b + 28) << 26 | Read32(b + 44) | Read32(b + 36) | 0x3FFC0;
        if (Read32(device + kDevStageTextures + 4 * s) != 0) control |= 0x40000000;
        uint32_t mag = Read32(b + 12), min = Read32(b + 16), kernel = 0x2000;
        // Filters up to 2 are used as they are, with the default kernel.
        if (min <= 2 && mag <= 2) {
        } else if (min <= 3 && mag <= 3) {
            const uint32_t anisotropy = Read32(b + 32);
            if (anisotropy != 0) {
                min = mag = 2;
                // The level is stored less one from bit 4 up, so 4 gives 48. Level 0 would
                // underflow, which is why it takes the other branch and falls back to filter 1.
                control |= anisotropy * 16 - 16;
            } else {
                min = mag = 1;
            }
        } else {
            // Any filter above 3 ends here, and a 5 on either side selects the other kernel.
            kernel = (min == 5 || mag == 5 ? 0x4000 : 0x2000) | 0x70000;
            min = 2;
            mag = 4;
        }
        // The device's copy has the enable bit set even when no texture is bound, unlike the word
        // sent. It is stored after the filter choice so that it includes the anisotropy bits.
        Write32(device + kDevControlCopies + 4 * s, control | 0x40000000);
        const double bias = static_cast<double>(ReadF32(b + 24)) + ReadF32(device + kDevBias);
        CallStdcall(ctx, 0x1b925e, d3d_float_to_int, F32Word(bias * ReadF32(kBiasScale) + ReadF32(kHalf)));
        int32_t level_bias = S32(ctx->eax);
        // The bias occupies 13 signed bits. Without the clamp 4096 would be masked to 0x1000,
        // which reads back as -4096.
        if (level_bias < -4096) level_bias = -4096;
        if (level_bias > 4095) level_bias = 4095;
        // Operations above 24 force both top bits instead of using the stage's own sign word.
        const uint32_t signs = Read32(b + 48) <= 24 ? Read32(b + 40) : 0xC0000000;
        // The table is indexed with min as adjusted above, not as stored: min 2 with mip filter 1
        // reads entry 7.
        const uint32_t filter = mag << 24 | (static_cast<uint32_t>(level_bias) & 0x1FFF) |
                                Read32(kMinFilterCodes + 4 * (3 * min + Read32(b + 20))) | signs | kernel;
        uint32_t p = TakeWritePointer(ctx, device, 0x1b92f0);
        p = PutWords(p, 0x81B08 + 64 * s, address_word, control, 0x41B14 + 64 * s, filter);
        Write32(device + kDevWritePointer, p);
    }
    return Ret(ctx, 4);
}

// (device), ret 4: a programmable vertex shader owns the texture matrices.
GUEST_FUNCTION(0x1b9520, d3d_flush_texture_transforms) {
    const uint32_t device = Arg(ctx, 0);
    const uint32_t shader = Read32(device + kDevVertexShader);
    if ((Read32(shader + 4) & 0x12) != 0) return Ret(ctx, 4);
    for (uint32_t s = 0; s < 4; ++s) {
        const uint32_t b = StageRecord(s), header = 0x40420 + 4 * s;
        const uint32_t matrix = device + kDevTextureMatrices + 64 * s;
        uint32_t p = TakeWritePointer(ctx, device, 0x1b955c);
        const uint32_t transform = Read32(b + 84);
        // A stage without a transform gets a single 0 word, and its matrix is not sent.
        if (transform == 0) {
            p = PutWords(p, header, 0);
        } else {
            const uint32_t index = Read32(b + 112);
            // An index above 0xFFFF has flags in its upper half and counts as three inputs.
            // Otherwise the shader holds one count per byte, and 0 means two: index 1 with the
            // word 0x0302 gives 3.
            uint32_t inputs = 3;
            if (index <= 0xFFFF) {
                inputs = (Read32(shader + 16) >> (8 * (index & 3))) & 0xFF;
                if (inputs == 0) inputs = 2;
            }
            // One hex digit each for inputs, outputs and the projection flag: three inputs with
            // transform 0x103 give 0x331.
            const uint32_t c = inputs << 8 | (transform & 0xFF) << 4 | ((transform >> 8) & 1);
            p = PutWords(p, header, 1, 0x4006C0 + 64 * s);
            using enum Row;
            // The three exact codes must be tested before the c > 0x320 branch, which would
            // otherwise send 0x330 and 0x331 with the whole matrix.
            if (c == 0x320) {
                p = PutMatrix(p, matrix, {{kColumn, 0}, {kColumn, 1}, {kZero, 0}, {kUnit, 0}});
            } else if (c == 0x330) {
                p = PutMatrix(p, matrix, {{kColumn, 0}, {kColumn, 1}, {kColumn, 2}, {kUnit, 0}});
            } else if (c == 0x331) {
                // For projection the third output moves to the fourth row, where the divisor is
                // taken from, and the third row is zero.
                p = PutMatrix(p, matrix, {{kColumn, 0}, {kColumn, 1}, {kZero, 0}, {kColumn, 2}});
            } else if (c > 0x320) {
                p = PutMatrix(p, matrix, {{kColumn, 0}, {kColumn, 1}, {kColumn, 2}, {kColumn, 3}});
            } else {
                // Codes below 0x320 go through the image's own tables. The four targets repeat the
                // arrangements above with each column's third component moved to the fourth place.
                switch (uint32_t t = JumpTableTarget(kMatrixCaseTargets, Read8(kMatrixCaseBytes + c))) {
                    case 0x1b9617:
                        p = PutMatrix(p, matrix, {{kColumnAsThree, 0}, {kColumnAsThree, 1}, {kZero, 0}, {kUnit, 0}});
                        break;
                    case 0x1b9652:
                        p = PutMatrix(p, matrix,
                                      {{kColumnAsThree, 0}, {kColumnAsThree, 1}, {kColumnAsThree, 2}, {kUnit, 0}});
                        break;
                    case 0x1b9693:
                        p = PutMatrix(p, matrix,
                                      {{kColumnAsThree, 0}, {kColumnAsThree, 1}, {kZero, 0}, {kColumnAsThree, 2}});
                        break;
                    case 0x1b96e3:
                        p = PutMatrix(p, matrix, {{kColumnAsThree, 0}, {kColumnAsThree, 1}, {kColumnAsThree, 2},
                                                  {kColumnAsThree, 3}});
                        break;
                    // A target other than these four is reported rather than sent with a guessed
                    // layout.
                    default: FailJumpTable(ctx, 0x1b960b, t);
                }
            }
        }
        Write32(device + kDevWritePointer, p);
    }
    return Ret(ctx, 4);
}
