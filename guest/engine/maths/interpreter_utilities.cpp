// Small routines of the interpreter's source file that the rest of the game calls
// directly: integer and float clamps, absolute value, square, minimum and maximum,
// a case-insensitive equality and a substring search on counted wide strings, the cast
// to the size-64 class, and the field iterator that stops only at state nodes.
//
// The float routines take singles on the stack and leave their result in st0.
#include "runtime/kit/class_boilerplate.h"
#include "guest/engine/script_interpreter/interpreter_words.h"

GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x13620, wcs_find_substring);

namespace guest {
namespace {
constexpr uint32_t kFloatZero = 0x22a038;
constexpr ClassRef kObject64C{0x3850c4, 0x3d6f0, 0x36710};
constexpr ClassRef kStateNodeClass{0x2f5a68, 0x18e20, 0x15010};
}  // namespace
}  // namespace guest

// this-call on a field iterator {node, field}, no arguments: moves on until the field is a
// state node (a field whose class chain reaches the state-node class) or the nodes end.
GUEST_FUNCTION(0x21da0, state_iterator_next) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ClassGetInline(ctx, kStateNodeClass, 0x21dba, 0x21dc5);
    ctx->edi = ctx->eax;
    while (Read32(ctx->esi) != 0) {
        while (Read32(ctx->esi + 4) != 0) {
            if (ClassChainHolds(ctx, Read32(Read32(ctx->esi + 4) + 36), ctx->edi)) goto done;
            Write32(ctx->esi + 4, Read32(Read32(ctx->esi + 4) + 44));
            YieldCheck(ctx);
        }
        ctx->ecx = Read32(ctx->esi);
        Call(ctx, 0x21e01, VirtualTarget(ctx->ecx, 27));
        Write32(ctx->esi, ctx->eax);
        if (ctx->eax != 0) Write32(ctx->esi + 4, Read32(ctx->eax + 56));
        YieldCheck(ctx);
    }
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (value, min, max): min is tested first, then max (value >= max gives max).
GUEST_FUNCTION(0x21e20, int_clamp) {
    ctx->eax = Arg(ctx, 0);
    ctx->ecx = Arg(ctx, 1);
    if (S32(ctx->eax) < S32(ctx->ecx)) {
        ctx->eax = ctx->ecx;
        return Ret(ctx);
    }
    ctx->edx = Arg(ctx, 2);
    if (S32(ctx->eax) >= S32(ctx->edx)) ctx->eax = ctx->edx;
    return Ret(ctx);
}

// cdecl (x): -x when x is below the zero constant or unordered with it.
GUEST_FUNCTION(0x21e40, float_abs) {
    FldF32(ctx, ctx->esp + 4);
    const double zero = ReadF32(kFloatZero);
    if (!(St(ctx, 0) >= zero)) St(ctx, 0) = -St(ctx, 0);
    return Ret(ctx);
}

// cdecl (value, min, max): min when value < min, value when value < max, else max (so a
// NaN value gives max).
GUEST_FUNCTION(0x21e60, float_clamp) {
    const double value = ReadF32(ctx->esp + 4), low = ReadF32(ctx->esp + 8), high = ReadF32(ctx->esp + 12);
    FpuPush(ctx, value < low ? low : value < high ? value : high);
    return Ret(ctx);
}
// A decode that starts inside an instruction of the clamp; nothing says what it does.
GUEST_UNTRANSLATED_ENTRY(0x21e71, float_clamp_21e71);

// cdecl (x): x * x.
GUEST_FUNCTION(0x21e90, float_square) {
    FldF32(ctx, ctx->esp + 4);
    St(ctx, 0) = St(ctx, 0) * St(ctx, 0);
    return Ret(ctx);
}

// cdecl (a, b): a when a <= b (ordered), else b.
GUEST_FUNCTION(0x21ea0, float_min) {
    const double a = ReadF32(ctx->esp + 4), b = ReadF32(ctx->esp + 8);
    FpuPush(ctx, a <= b ? a : b);
    return Ret(ctx);
}

// cdecl (a, b): b when a < b or the pair is unordered, else a.
GUEST_FUNCTION(0x21ec0, float_max) {
    const double a = ReadF32(ctx->esp + 4), b = ReadF32(ctx->esp + 8);
    FpuPush(ctx, a >= b ? a : b);
    return Ret(ctx);
}

// cdecl (object): the object when its class chain holds the size-64 class, else 0.
GUEST_FUNCTION(0x21ee0, object_cast_object64_c) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    if (ctx->esi == 0) {
        ctx->eax = 0;
    } else {
        ClassGetInline(ctx, kObject64C, 0x21efa, 0x21f05);
        ctx->eax = ClassChainHolds(ctx, Read32(ctx->esi + 36), ctx->eax) ? ctx->esi : 0;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// A decode inside the class walk; nothing says what it does.
GUEST_UNTRANSLATED_ENTRY(0x21f0b, object_cast_object64_c_21f0b);

// this-call on string A (string B), ret 4: 1 when the texts are equal without regard to case.
GUEST_FUNCTION(0x21f40, wide_string_equals_nocase) {
    CallCdecl(ctx, 0x21f72, wcs_compare_nocase, CountedText(ctx->ecx), CountedText(Arg(ctx, 0)));
    ctx->eax = ctx->eax == 0 ? 1 : 0;
    return Ret(ctx, 4);
}

// this-call on string S (pattern, from_end), ret 8: the character index of the first (or,
// from the end, the last) occurrence of the pattern, or -1.
GUEST_FUNCTION(0x21f90, wide_string_find) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);   // pattern
    if (Stack(ctx, 0x10) == 0) {
        const uint32_t text = CountedText(ctx->esi);
        CallCdecl(ctx, 0x21fc0, wcs_find_substring, text, ctx->edi);
        ctx->eax = ctx->eax == 0 ? 0xFFFFFFFFu : Sar<uint32_t>(ctx->eax - text, 1);
    } else {
        const uint32_t count = Read32(ctx->esi + 4);
        const uint32_t data = Read32(ctx->esi);
        const uint16_t first = Read16(ctx->edi);
        ctx->eax = 0xFFFFFFFFu;
        for (int32_t i = count != 0 ? S32(count - 2) : -1; i >= 0; --i) {   // from the text length - 1
            if (first == 0) {
                ctx->eax = static_cast<uint32_t>(i);
                break;
            }
            const uint32_t at = data + 2 * static_cast<uint32_t>(i);
            uint32_t k = 0;
            while (Read16(ctx->edi + 2 * k) != 0 && Read16(at + 2 * k) == Read16(ctx->edi + 2 * k)) {
                ++k;
                YieldCheck(ctx);
            }
            if (Read16(ctx->edi + 2 * k) == 0) {
                ctx->eax = static_cast<uint32_t>(i);
                break;
            }
            YieldCheck(ctx);
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
// The five bytes before the search jump into it.
GUEST_ENTRY(0x21f88, wide_string_find_21f88) { return TailCall(ctx, wide_string_find); }
// A decode inside the backward search; nothing says what it does.
GUEST_UNTRANSLATED_ENTRY(0x22018, wide_string_find_22018);
