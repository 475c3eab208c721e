// Register-combiner instruction emitters: each encodes one instruction into the input and
// output words of one stage of the combiner definition (or into the final combiner),
// through the definition pointer the library keeps.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1E0860, combiner_rgb_channel_select);
GUEST_EXTERN(0x1E0874, combiner_alpha_channel_select);

namespace guest {
namespace {

constexpr uint32_t kDefinitionPointer = 0x1E207C;
constexpr uint32_t kComplementMapping = 0x2C0BF8;   // complementary mapping for 0 and 0x20

// Fixed input bytes of the colour half; the alpha half's carry 0x10 as well.
constexpr uint32_t kZero = 0x00, kOne = 0x20, kMinusOne = 0x40;
// Output word bits added by the emitters.
constexpr uint32_t kCdDot = 1, kAbDot = 2, kSelect = 4;
constexpr uint32_t kCdBlueToAlpha = 0x40000, kAbBlueToAlpha = 0x80000;

enum class Kind { Copy, Multiply, Dot3, Add, Subtract, MultiplyAdd, Lerp, Select, MulMulSum, MulMulSelect, DotMul, DotDot };

struct Emit {
    GuestContext* ctx;
    uint32_t entry, stage, alpha, flags, dst, regs, swizzles, maps;
    int calls = 0;

    uint32_t Definition() const { return Read32(kDefinitionPointer); }
    uint32_t Fixed(uint32_t colour_byte) const { return alpha ? colour_byte | 0x10 : colour_byte; }
    // The channel bit of source i by its swizzle code, through the selector of the half;
    // the return addresses are chosen after the emitter's entry, one per call.
    uint32_t Channel(uint32_t i, bool colour_half) {
        const uint32_t return_address = entry + 0x20 + 8 * static_cast<uint32_t>(calls++);
        if (colour_half) CallStdcall(ctx, return_address, combiner_rgb_channel_select, Read32(swizzles + 4 * i));
        else CallStdcall(ctx, return_address, combiner_alpha_channel_select, Read32(swizzles + 4 * i));
        return ctx->eax;
    }
    uint32_t Source(uint32_t i, bool colour_half) {
        const uint32_t channel = Channel(i, colour_half);
        return Read32(regs + 4 * i) | Read32(maps + 4 * i) | channel;
    }
    uint32_t Source(uint32_t i) { return Source(i, !alpha); }
    uint32_t D(uint32_t i) const { return Read32(dst + 4 * i); }
    uint32_t ColourOutput() const { return Definition() + 180 + 4 * stage; }
    void Store(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t output) const {
        const uint32_t def = Definition();
        Write32(def + (alpha ? 0 : 136) + 4 * stage, a << 24 | b << 16 | c << 8 | d);
        Write32(def + (alpha ? 104 : 180) + 4 * stage, output);
    }
    // Blue-to-alpha bits go into the stage's colour output word through its third byte.
    void SetColourOutputBits(uint32_t bits) const {
        const uint32_t byte = ColourOutput() + 2;
        Write8(byte, static_cast<uint8_t>(Read8(byte) | (bits >> 16)));
    }
};

void EmitInstruction(GuestContext* ctx, uint32_t entry, Kind kind) {
    Emit e{ctx, entry, Arg(ctx, 0), Arg(ctx, 1), 0, Arg(ctx, 3), Arg(ctx, 4), Arg(ctx, 5), Arg(ctx, 6)};
    e.flags = Read32(Arg(ctx, 2));
    const uint32_t f = e.flags << 12;
    switch (kind) {
        case Kind::Copy: {
            const uint32_t a = e.Source(0);
            e.Store(a, e.Fixed(kOne), e.Fixed(kZero), e.Fixed(kZero), f | e.D(0) << 4);
            break;
        }
        case Kind::Multiply: {
            const uint32_t a = e.Source(0), b = e.Source(1);
            e.Store(a, b, e.Fixed(kZero), e.Fixed(kZero), f | e.D(0) << 4);
            break;
        }
        case Kind::Dot3:
            if (e.alpha) {
                e.SetColourOutputBits(kAbBlueToAlpha);
            } else {
                const uint32_t a = e.Source(0), b = e.Source(1);
                e.Store(a, b, 0, 0, (e.flags | kAbDot) << 12 | e.D(0) << 4);
            }
            break;
        case Kind::Add: {
            const uint32_t a = e.Source(0), c = e.Source(1);
            e.Store(a, e.Fixed(kOne), c, e.Fixed(kOne), f | e.D(0) << 8);
            break;
        }
        case Kind::Subtract: {
            const uint32_t a = e.Source(0), c = e.Source(1);
            e.Store(a, e.Fixed(kOne), c, e.Fixed(kMinusOne), f | e.D(0) << 8);
            break;
        }
        case Kind::MultiplyAdd: {
            const uint32_t a = e.Source(0), b = e.Source(1), d = e.Source(2);
            e.Store(a, b, e.Fixed(kOne), d, f | e.D(0) << 8);
            break;
        }
        case Kind::Lerp: {
            // Only the mappings 0 and 0x20 have a complement; any other becomes 0 (the
            // caller's array is written).
            uint32_t mapping = Read32(e.maps);
            if (mapping != 0 && mapping != 0x20) {
                mapping = 0;
                Write32(e.maps, 0);
            }
            const uint32_t reg = Read32(e.regs), channel = e.Channel(0, !e.alpha);
            const uint32_t b = e.Source(1), c = e.Source(2);
            const uint32_t complement = Read32(kComplementMapping + 4 * (mapping >> 5));
            e.Store(reg | mapping | channel, b, c, reg | channel | complement, f | e.D(0) << 8);
            break;
        }
        case Kind::Select: {
            const uint32_t a = e.Source(2), c = e.Source(1);
            e.Store(a, e.Fixed(kOne), c, e.Fixed(kOne), (e.flags | kSelect) << 12 | e.D(0) << 8);
            break;
        }
        case Kind::MulMulSum:
        case Kind::MulMulSelect:
        case Kind::DotMul:
        case Kind::DotDot: {
            const uint32_t a = e.Source(0), b = e.Source(1), c = e.Source(2), d = e.Source(3);
            uint32_t output = 0;
            if (kind == Kind::MulMulSum) output = f | e.D(2) << 8 | e.D(0) << 4 | e.D(1);
            else if (kind == Kind::MulMulSelect) output = (e.flags | kSelect) << 12 | e.D(2) << 8 | e.D(0) << 4 | e.D(1);
            else if (kind == Kind::DotMul) output = e.alpha ? f | e.D(1) : (e.flags | kAbDot) << 12 | e.D(0) << 4 | e.D(1);
            else output = e.alpha ? f : (e.flags | kAbDot | kCdDot) << 12 | e.D(0) << 4 | e.D(1);
            e.Store(a, b, c, d, output);
            if (e.alpha && kind == Kind::DotMul) e.SetColourOutputBits(kAbBlueToAlpha);
            if (e.alpha && kind == Kind::DotDot) e.SetColourOutputBits(kAbBlueToAlpha | kCdBlueToAlpha);
            break;
        }
    }
    Ret(ctx, 32);
}

}  // namespace
}  // namespace guest

// stdcall (swizzle code), ret 4: eax = 0x10 when all four components come from alpha.
GUEST_FUNCTION(0x1E0860, combiner_rgb_channel_select) {
    ctx->eax = Arg(ctx, 0) == 0x00FF0000 ? 0x10 : 0;
    return Ret(ctx, 4);
}

// stdcall (swizzle code), ret 4: eax = 0 when the fourth component selector is 2, else 0x10.
GUEST_FUNCTION(0x1E0874, combiner_alpha_channel_select) {
    ctx->eax = ((Arg(ctx, 0) >> 22) & 3) == 2 ? 0 : 0x10;
    return Ret(ctx, 4);
}

// The emitters: stdcall (stage, alpha half, &flags, &destination(s), registers, swizzles,
// mappings, unused), ret 32.
GUEST_FUNCTION(0x1E088C, combiner_emit_copy) { EmitInstruction(ctx, 0x1E088C, Kind::Copy); }
GUEST_FUNCTION(0x1E0927, combiner_emit_multiply) { EmitInstruction(ctx, 0x1E0927, Kind::Multiply); }
GUEST_FUNCTION(0x1E09E7, combiner_emit_dot3) { EmitInstruction(ctx, 0x1E09E7, Kind::Dot3); }
GUEST_FUNCTION(0x1E0A6A, combiner_emit_add) { EmitInstruction(ctx, 0x1E0A6A, Kind::Add); }
GUEST_FUNCTION(0x1E0B30, combiner_emit_subtract) { EmitInstruction(ctx, 0x1E0B30, Kind::Subtract); }
GUEST_FUNCTION(0x1E0BF6, combiner_emit_multiply_add) { EmitInstruction(ctx, 0x1E0BF6, Kind::MultiplyAdd); }
GUEST_FUNCTION(0x1E0CDA, combiner_emit_lerp) { EmitInstruction(ctx, 0x1E0CDA, Kind::Lerp); }
GUEST_UNTRANSLATED_ENTRY(0x1E0D52, combiner_emit_lerp_1e0d52);
GUEST_UNTRANSLATED_ENTRY(0x1E0D86, combiner_emit_lerp_1e0d86);
GUEST_FUNCTION(0x1E0E01, combiner_emit_select) { EmitInstruction(ctx, 0x1E0E01, Kind::Select); }
GUEST_FUNCTION(0x1E0ED1, combiner_emit_mul_mul_sum) { EmitInstruction(ctx, 0x1E0ED1, Kind::MulMulSum); }
GUEST_FUNCTION(0x1E0FDD, combiner_emit_mul_mul_select) { EmitInstruction(ctx, 0x1E0FDD, Kind::MulMulSelect); }
GUEST_FUNCTION(0x1E10F3, combiner_emit_dot_mul) { EmitInstruction(ctx, 0x1E10F3, Kind::DotMul); }
GUEST_UNTRANSLATED_ENTRY(0x1E11A5, combiner_emit_dot_mul_1e11a5);
GUEST_FUNCTION(0x1E1206, combiner_emit_dot_dot) { EmitInstruction(ctx, 0x1E1206, Kind::DotDot); }

// stdcall as the emitters, ret 32: sources 0 to 6 into the final combiner's two input
// words, always with the colour half's channel selection; arguments 1 to 4 are not read.
GUEST_FUNCTION(0x1E1328, combiner_emit_final) {
    guest::Emit e{ctx, 0x1E1328, 0, 0, 0, 0, Arg(ctx, 4), Arg(ctx, 5), Arg(ctx, 6)};
    uint32_t s[7];
    for (uint32_t i = 0; i < 7; ++i) s[i] = e.Source(i, true);
    const uint32_t def = e.Definition();
    Write32(def + 32, s[0] << 24 | s[1] << 16 | s[2] << 8 | s[3]);
    Write32(def + 36, s[4] << 24 | s[5] << 16 | s[6] << 8 | 0x80);
    return Ret(ctx, 32);
}
