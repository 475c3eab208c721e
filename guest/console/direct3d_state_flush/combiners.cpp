// Graphics library: the fixed-function texture-stage operations as a register-combiner
// program. Each stage's colour and alpha operations become one input word (A*B + C*D,
// four 8-bit inputs) and one output word each, collected in a 36-word image of four
// method bursts on the stack and written with one copy.
#include "guest/console/direct3d_state_flush/flush_common.h"

GUEST_EXTERN(0x1bbc20, d3d_combiner_input);

namespace guest {
namespace {
constexpr uint32_t kSelectorTargets = 0x1BBCA4;   // 16 targets by the argument's selector bits
constexpr uint32_t kOperationTargets = 0x1BC1E0;  // one target per texture-stage operation
constexpr uint32_t kDeviceFlags = kD3dDeviceRecord + kDevFlags;
constexpr uint32_t kSpecularUsed = 0x40;
constexpr uint32_t kPointSprite = 0x1BD7E8, kSpecularEnable = 0x1BD7AC;
constexpr uint32_t kDevPixelShader = 0x4E8;

// Stage flags: the texture stage in bits 0-1; first combiner stage; alpha pass (which also
// carries the last-pass bit and the image offset of the alpha words).
constexpr uint32_t kFirstStage = 0x10, kAlphaPass = 0xE8;

// Fields of an input word: A, B, C, D from the top byte down.
constexpr uint32_t kA = 0x30000, kB = 0x20000, kC = 0x10000, kD = 0;
constexpr uint32_t kOneA = 0x20000000, kOneB = 0x200000, kOneC = 0x2000, kOneD = 0x20, kMinusOneC = 0x4000;

// The image: four bursts of a header and eight words.
constexpr uint32_t kImageWords = 36, kImageBytes = 4 * kImageWords;
constexpr uint32_t kColourInputs = 0, kColourOutputs = 9, kAlphaInputs = 18, kAlphaOutputs = 27;
constexpr uint32_t kImageHeaders[4] = {0x200AC0, 0x201E40, 0x200260, 0x200AA0};
constexpr uint32_t kImageSlots[4] = {kColourInputs, kColourOutputs, kAlphaInputs, kAlphaOutputs};

// Where an input's argument comes from.
enum class Source { kArg0, kArg1, kArg2, kLiteral, kOperationLess12 };
struct Input {
    Source source;
    uint32_t literal, control;
};
struct OperationCase {
    uint32_t target;
    Input inputs[4];
    uint32_t input_count, constants, output_bits;
};
constexpr Input A1{Source::kArg1, 0, kA}, B2{Source::kArg2, 0, kB}, D2{Source::kArg2, 0, kD};
constexpr OperationCase kCases[] = {
    {0x1bbdb8, {A1}, 1, kOneB, 0},
    {0x1bbfc2, {{Source::kLiteral, 1, kA}}, 1, kOneB, 0},
    {0x1bbdbf, {D2}, 1, kOneC, 0},
    {0x1bbe04, {A1, B2}, 2, 0, 0},
    {0x1bbdf9, {A1, B2}, 2, 0, 0x10000},
    {0x1bbdd4, {A1, B2}, 2, 0, 0x20000},
    {0x1bbe31, {A1, D2}, 2, kOneB | kOneC, 0},
    {0x1bbe29, {A1, D2}, 2, kOneB | kOneC, 0x8000},
    {0x1bbe1e, {A1, D2}, 2, kOneB | kOneC, 0x18000},
    {0x1bbe4c, {A1, D2}, 2, kOneB | kMinusOneC, 0},
    {0x1bbe67, {A1, {Source::kArg1, 0, 0x10010}, D2}, 3, kOneB, 0},
    {0x1bbe93, {A1, {Source::kOperationLess12, 0, 0x20020}, {Source::kOperationLess12, 0, 0x10030}, D2}, 4, 0, 0},
    {0x1bbec4, {A1, {Source::kLiteral, 2, 0x10030}, D2}, 3, kOneB, 0},
    {0x1bbf25, {A1, {Source::kArg1, 0, 0x10020}, D2}, 3, kOneB, 0},
    {0x1bbf58, {A1, {Source::kArg1, 0, 0x10030}, D2}, 3, kOneB, 0},
    {0x1bbf51, {A1, B2, {Source::kArg1, 0, 0x10020}}, 3, kOneD, 0},
    {0x1bbf84, {{Source::kArg1, 0, 0x30010}, B2, {Source::kArg1, 0, 0x10020}}, 3, kOneD, 0},
    {0x1bc022, {{Source::kArg0, 0, kA}, {Source::kArg1, 0, kC}, D2}, 3, kOneB, 0},
    {0x1bc04b, {{Source::kArg0, 0, kA}, {Source::kArg1, 0, kB}, {Source::kArg0, 0, 0x10010}, D2}, 4, 0, 0},
};
constexpr uint32_t kDisableCase = 0x1bbd6e, kPremodulateCase = 0x1bbee9, kDotProductCase = 0x1bbfdd;

// One input field through the library's routine (edi argument, edx flags, ecx control).
uint32_t CombinerInput(GuestContext* ctx, uint32_t ret, uint32_t argument, uint32_t flags, uint32_t control) {
    ctx->edi = argument;
    ctx->edx = flags;
    ctx->ecx = control;
    Call(ctx, ret, d3d_combiner_input);
    return ctx->eax;
}

struct Pass {
    uint32_t args[3], operation, flags;
};

uint32_t SourceValue(const Input& in, const Pass& pass) {
    switch (in.source) {
        case Source::kArg0: return pass.args[0];
        case Source::kArg1: return pass.args[1];
        case Source::kArg2: return pass.args[2];
        case Source::kLiteral: return in.literal;
        case Source::kOperationLess12: break;
    }
    return pass.operation - 12;
}
}  // namespace
}  // namespace guest

// edi = stage argument, edx = stage flags, ecx = control: eax = the input field in its
// place; ecx = (control >> 13) & 0x78, edx = control & 0x40; esi and edi kept.
GUEST_FUNCTION(0x1bbc20, d3d_combiner_input) {
    const uint32_t argument = ctx->edi, flags = ctx->edx, control = ctx->ecx;
    uint32_t reg;
    switch (uint32_t t = JumpTableTarget(kSelectorTargets, argument & 0xF)) {
        case 0x1bbc2d: {
            const uint32_t stage = flags & 3;
            reg = Read32(kD3dDeviceRecord + kDevStageTextures + 4 * stage) != 0 ? 8 + stage : 0xFFFFFFFF;
            break;
        }
        case 0x1bbc47: reg = 1; break;
        case 0x1bbc4e:
            reg = 5;
            Write32(kDeviceFlags, Read32(kDeviceFlags) | kSpecularUsed);
            break;
        case 0x1bbc62: reg = 13; break;
        case 0x1bbc69: reg = (flags & kFirstStage) != 0 ? 4 : 12; break;
        case 0x1bbc73: reg = 4; break;
        default: FailJumpTable(ctx, 0x1bbc26, t);
    }
    const uint32_t field = reg | (control & 0x40) | (((flags | control | argument) >> 1) & 0x10) |
                           (((control ^ argument) & 0x10) << 1);
    ctx->ecx = (control >> 13) & 0x78;
    ctx->edx = control & 0x40;
    ctx->eax = Shl(field, ctx->ecx);
    return Ret(ctx);
}

// (device), ret 4. Nothing when a pixel shader is bound.
GUEST_FUNCTION(0x1bbcc0, d3d_flush_combiners) {
    const uint32_t device = Arg(ctx, 0);
    if (Read32(device + kDevPixelShader) != 0) return Ret(ctx, 4);
    const uint32_t saved_edi = ctx->edi;
    const uint32_t saved_flags = Read32(device + kDevFlags);
    Write32(device + kDevFlags, saved_flags & ~kSpecularUsed);
    ctx->esp -= kImageBytes;
    const uint32_t image = ctx->esp;
    for (uint32_t b = 0; b < 4; ++b) Write32(image + 36 * b, kImageHeaders[b]);
    auto store = [&](uint32_t slot, uint32_t k, uint32_t v) { Write32(image + 4 * (slot + 1 + k), v); };

    uint32_t stage = Read32(kPointSprite) != 0 ? 3 : 0, k = 0;
    for (;;) {
        const uint32_t b = StageRecord(stage);
        const uint32_t output = Read32(b + 80) == 5 ? 0xD00 : 0xC00;
        const uint32_t stage_flags = stage | (k == 0 ? kFirstStage : 0);
        bool program_ends = false;
        for (uint32_t alpha = 0; alpha < 2; ++alpha) {
            const uint32_t at = alpha ? 64 : 48;
            const Pass pass{{Read32(b + at + 4), Read32(b + at + 8), Read32(b + at + 12)},
                            Read32(b + at),
                            stage_flags | (alpha ? kAlphaPass : 0)};
            const uint32_t input_slot = alpha ? kAlphaInputs : kColourInputs;
            const uint32_t output_slot = alpha ? kAlphaOutputs : kColourOutputs;
            uint32_t input = 0, out = output;
            bool skip_alpha = false;
            const uint32_t target = JumpTableTarget(kOperationTargets, pass.operation);
            const uint32_t call_at = target + 3;  // return addresses of the case's input calls
            if (target == kDisableCase) {
                if ((pass.flags & kFirstStage) != 0 && !alpha) {
                    store(kColourInputs, k, 0x04200000);
                    store(kColourOutputs, k, output);
                    store(kAlphaInputs, k, 0x14200000);
                    store(kAlphaOutputs, k, output);
                    program_ends = true;
                    break;
                }
                if ((pass.flags & kFirstStage) != 0) {
                    input = 0x14200000;
                } else {
                    out = 0;
                }
            } else if (target == kPremodulateCase) {
                input = CombinerInput(ctx, call_at, pass.args[1], pass.flags, kA);
                input |= (pass.flags & kFirstStage) != 0 ? CombinerInput(ctx, call_at + 5, 2, pass.flags, kB) : kOneB;
            } else if (target == kDotProductCase) {
                input = CombinerInput(ctx, call_at, pass.args[1], pass.flags, 0x30040);
                input |= CombinerInput(ctx, call_at + 5, pass.args[2], pass.flags, 0x20040);
                out = (output >> 4) | 0x82000;
                // The stage's alpha words end at 0 whichever pass reached this case: an alpha
                // operation of dot product leaves no alpha words either.
                skip_alpha = true;
            } else {
                const OperationCase* c = nullptr;
                for (const OperationCase& candidate : kCases)
                    if (candidate.target == target) c = &candidate;
                if (c == nullptr) FailJumpTable(ctx, 0x1bbd61, target);
                input = c->constants;
                for (uint32_t i = 0; i < c->input_count; ++i)
                    input |= CombinerInput(ctx, call_at + 5 * i, SourceValue(c->inputs[i], pass), pass.flags,
                                           c->inputs[i].control);
                out |= c->output_bits;
            }
            if (input >= 0xFF000000) {
                // An unbound texture as input A: the previous result (diffuse at the first stage) times one.
                input = 0x0C200000 ^ ((pass.flags & kFirstStage) != 0 ? 0x08000000 : 0) ^ (alpha ? 0x10000000 : 0);
            }
            store(input_slot, k, input);
            store(output_slot, k, out);
            if (skip_alpha) {
                store(kAlphaInputs, k, 0);
                store(kAlphaOutputs, k, 0);
                break;
            }
        }
        ++k;
        if (program_ends || stage == 3 || Read32(StageRecord(stage + 1) + 48) == 1) break;
        ++stage;
    }
    for (uint32_t rest = k; rest < 8; ++rest)
        for (uint32_t slot : kImageSlots) store(slot, rest, 0);

    uint32_t p = TakeWritePointer(ctx, device, 0x1bc0f0);
    p = PutWords(p, 0x41E60, k);
    CopyWords(p, image, kImageWords);
    p += kImageBytes;
    const uint32_t flags = Read32(device + kDevFlags);
    if (((flags ^ saved_flags) & kSpecularUsed) != 0 && Read32(kSpecularEnable) == 0)
        p = PutWords(p, 0x403B8, (flags >> 6) & 1);
    Write32(device + kDevWritePointer, p);
    ctx->esp += kImageBytes;
    ctx->edi = saved_edi;
    return Ret(ctx, 4);
}
