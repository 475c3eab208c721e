// Four 16-bit lanes as the MMX group converters compute on them: wrapping and saturating
// additions and subtractions, the high half of a signed product and word shifts (a count
// above 15 clears the lane, as the instructions do, unlike the kit's masking shifts); and
// the group converters' common walk over the two rows of a pair, whose output packings
// are all that tells them apart.
#pragma once
#include <array>

#include "guest/console/video_output/row_output.h"
#include "runtime/kit/kit.h"

namespace guest::video {

using Lanes = std::array<uint16_t, 4>;

inline Lanes LanesAt(uint32_t address) {
    Lanes l;
    for (uint32_t i = 0; i < 4; ++i) l[i] = Read16(address + 2 * i);
    return l;
}
// Two 32-bit table entries (each a contribution in both halves) as lanes 0-1 and 2-3.
inline Lanes LanesOfPair(uint32_t first, uint32_t second) {
    return {uint16_t(first), uint16_t(first >> 16), uint16_t(second), uint16_t(second >> 16)};
}
// Four bytes widened to unsigned words.
inline Lanes LanesOfBytes(uint32_t dword) {
    return {uint16_t(dword & 0xFF), uint16_t((dword >> 8) & 0xFF), uint16_t((dword >> 16) & 0xFF),
            uint16_t(dword >> 24)};
}

template <typename F>
inline Lanes EachLane(const Lanes& a, const Lanes& b, F f) {
    Lanes r;
    for (int i = 0; i < 4; ++i) r[i] = uint16_t(f(a[i], b[i]));
    return r;
}
inline Lanes AddWrap(const Lanes& a, const Lanes& b) {
    return EachLane(a, b, [](uint16_t x, uint16_t y) { return x + y; });
}
inline Lanes AddSignedSat(const Lanes& a, const Lanes& b) {
    return EachLane(a, b, [](uint16_t x, uint16_t y) {
        const int s = int(int16_t(x)) + int(int16_t(y));
        return s > 32767 ? 32767 : s < -32768 ? -32768 : s;
    });
}
inline Lanes SubUnsignedSat(const Lanes& a, const Lanes& b) {
    return EachLane(a, b, [](uint16_t x, uint16_t y) { return x > y ? x - y : 0; });
}
inline Lanes MulHighSigned(const Lanes& a, const Lanes& b) {
    return EachLane(a, b, [](uint16_t x, uint16_t y) { return uint32_t(int(int16_t(x)) * int(int16_t(y))) >> 16; });
}
inline Lanes ShiftLeft(const Lanes& a, uint64_t count) {
    Lanes r{};
    if (count <= 15)
        for (int i = 0; i < 4; ++i) r[i] = uint16_t(a[i] << count);
    return r;
}
inline Lanes ShiftRight(const Lanes& a, uint64_t count) {
    Lanes r{};
    if (count <= 15)
        for (int i = 0; i < 4; ++i) r[i] = uint16_t(a[i] >> count);
    return r;
}

// The YUV constants of the game image that the group converters read.
constexpr uint32_t kLumaOffset = 0x2C2038, kLumaGain = 0x2C2040, kClampBias = 0x2C2048;

// Luma scaling: the high half of (max(Y - offset, 0) << 2) x gain.
inline Lanes ScaledLuma(const Lanes& y) {
    return MulHighSigned(ShiftLeft(SubUnsignedSat(y, LanesAt(kLumaOffset)), 2), LanesAt(kLumaGain));
}
// A channel: contribution + luma, clamped to 0..32767 - bias by the saturating pair.
inline Lanes ClampedChannel(const Lanes& contribution, const Lanes& luma, const Lanes& bias) {
    return SubUnsignedSat(AddSignedSat(AddWrap(contribution, luma), bias), bias);
}

constexpr uint32_t kCbToB16 = 0x4924B0, kCrToG16 = 0x4928B0, kCbToG16 = 0x492CB0, kCrToR16 = 0x4930B0;
constexpr uint32_t kGreyMul16 = 0x2C2050, kGreyGain16 = 0x2C2058, kGreyBias16 = 0x2C2060, kGreyMul32 = 0x2C2020,
                   kGreyMul32Doubled = 0x2C2010;
constexpr uint32_t kShiftLeftB = 0x486B20, kShiftLeftG = 0x486B28, kShiftLeftR = 0x486B30, kShiftRightB = 0x486B38,
                   kShiftRightG = 0x486B40, kShiftRightR = 0x486B48;

enum class GroupPack { Rgb32, Argb32, Shifted16, Argb4444, Argb1555, Grey16, Grey32 };
struct GroupSpec {
    GroupPack pack;
    bool odd;  // the run starts on the second pixel of a chroma pair
    bool x2;   // every pixel written twice
};
inline bool IsGrey(const GroupSpec& s) { return s.pack == GroupPack::Grey16 || s.pack == GroupPack::Grey32; }
inline bool HasAlpha(const GroupSpec& s) {
    return s.pack == GroupPack::Argb32 || s.pack == GroupPack::Argb4444 || s.pack == GroupPack::Argb1555;
}
inline uint32_t PixelBytes(const GroupSpec& s) {
    return s.pack == GroupPack::Rgb32 || s.pack == GroupPack::Argb32 || s.pack == GroupPack::Grey32 ? 4 : 2;
}
// Bytes written per group of four source pixels (a grey step is two groups).
inline uint32_t GroupBytes(const GroupSpec& s) { return 4 * PixelBytes(s) * (s.x2 ? 2 : 1); }

// Chroma lanes of table t: samples 0, 0, 1, 1 from the pointer, or, a pixel further on,
// the upper half of sample 0, both halves of sample 1 and the lower half of sample 2.
inline Lanes ChromaLanes(const GroupSpec& s, uint32_t table, uint32_t samples) {
    const uint32_t e0 = Read32(table + 4 * Read8(samples)), e1 = Read32(table + 4 * Read8(samples + 1));
    if (!s.odd) return LanesOfPair(e0, e1);
    const uint32_t e2 = Read32(table + 4 * Read8(samples + 2));
    return {uint16_t(e0 >> 16), uint16_t(e1), uint16_t(e1 >> 16), uint16_t(e2)};
}

inline uint16_t ShiftedField(uint16_t v, uint32_t right, uint32_t left) {
    const uint64_t r = Read64(right), l = Read64(left);
    const uint32_t shifted = r > 15 ? 0 : uint32_t(v >> r);
    return l > 15 ? 0 : uint16_t(shifted << l);
}

// One step at edi from the luma at esi (Cb at ecx, Cr at edx, alpha at ebx), every
// pointer advanced.
inline void GroupStep(GuestContext* ctx, const GroupSpec& s) {
    uint32_t pixels[8];
    uint32_t n = 0;
    if (IsGrey(s)) {
        const bool wide = s.pack == GroupPack::Grey32;
        const Lanes bias = LanesAt(wide ? kClampBias : kGreyBias16);
        const Lanes mul = LanesAt(wide ? (s.x2 ? kGreyMul32Doubled : kGreyMul32) : kGreyMul16);
        for (uint32_t half = 0; half < 2; ++half) {
            const Lanes y = LanesOfBytes(Read32(ctx->esi + 4 * half));
            const Lanes l = wide ? ScaledLuma(y) : MulHighSigned(SubUnsignedSat(y, LanesAt(kLumaOffset)),
                                                                 LanesAt(kGreyGain16));
            const Lanes v = ClampedChannel(Lanes{}, l, bias);
            for (uint32_t j = 0; j < 4; ++j) {
                const uint32_t m = 2 * (j & 1);
                // The low halves of the products, as the packed multiply keeps them.
                const uint32_t vj = v[j];
                pixels[n++] = wide ? uint32_t(uint16_t(vj * mul[m])) | uint32_t(uint16_t(vj * mul[m + 1])) << 16
                                   : uint16_t(vj * mul[j]);
            }
        }
        ctx->esi += 8;
    } else {
        const Lanes l = ScaledLuma(LanesOfBytes(Read32(ctx->esi))), bias = LanesAt(kClampBias);
        ctx->esi += 4;
        const Lanes b = ClampedChannel(ChromaLanes(s, kCbToB16, ctx->ecx), l, bias);
        const Lanes g = ClampedChannel(AddWrap(ChromaLanes(s, kCbToG16, ctx->ecx), ChromaLanes(s, kCrToG16, ctx->edx)),
                                       l, bias);
        const Lanes r = ClampedChannel(ChromaLanes(s, kCrToR16, ctx->edx), l, bias);
        ctx->ecx += 2;
        ctx->edx += 2;
        uint32_t alpha = 0;
        if (HasAlpha(s)) {
            alpha = Read32(ctx->ebx);
            ctx->ebx += 4;
        }
        for (uint32_t j = 0; j < 4; ++j) {
            const uint32_t a = (alpha >> (8 * j)) & 0xFF;
            switch (s.pack) {
            case GroupPack::Argb32: pixels[n++] = a << 24 | uint32_t(r[j]) << 16 | uint32_t(g[j]) << 8 | b[j]; break;
            case GroupPack::Shifted16:
                pixels[n++] = ShiftedField(b[j], kShiftRightB, kShiftLeftB) |
                              ShiftedField(g[j], kShiftRightG, kShiftLeftG) |
                              ShiftedField(r[j], kShiftRightR, kShiftLeftR);
                break;
            case GroupPack::Argb4444:
                pixels[n++] = uint16_t(b[j] >> 4 | (g[j] >> 4) << 4 | (r[j] >> 4) << 8 | (a >> 4) << 12);
                break;
            case GroupPack::Argb1555:
                pixels[n++] = uint16_t(b[j] >> 3 | (g[j] >> 3) << 5 | (r[j] >> 3) << 10 | (a & 0x80) << 8);
                break;
            default: pixels[n++] = uint32_t(r[j]) << 16 | uint32_t(g[j]) << 8 | b[j]; break;
            }
        }
    }
    for (uint32_t k = 0; k < n; ++k)
        for (uint32_t copy = 0; copy < (s.x2 ? 2u : 1u); ++copy) {
            if (PixelBytes(s) == 4) {
                Write32(ctx->edi, pixels[k]);
            } else {
                Write16(ctx->edi, uint16_t(pixels[k]));
            }
            ctx->edi += PixelBytes(s);
        }
}

// Where a group walk is entered: at the start; at the row-0 set-up with the registers
// pushed; in the row-1 set-up at the luma load (edi = the row-1 destination, ecx and edx
// = cb_row and cr_row); at the head of the row-1 step loop with its registers set.
enum class GroupResume { Start, Row0Setup, Row1Luma, Row1Loop };

// (count groups), ret 4. ebx, ebp, esi and edi are pushed; in a row's loop edi = the
// destination, ebp = its end, esi = luma, ecx = Cb, edx = Cr, ebx = alpha. Row 0 is
// converted before row 1, both from the same chroma samples, which are stored once at the
// end. The test follows each step, so one step always runs.
inline void GroupWalk(GuestContext* ctx, const GroupSpec& s, GroupResume at) {
    uint32_t row = 0;
    switch (at) {
    case GroupResume::Start: break;
    case GroupResume::Row0Setup: goto row_setup;
    case GroupResume::Row1Luma: row = 1; goto row_luma;
    case GroupResume::Row1Loop: row = 1; goto step;
    }
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
row_setup:
    ctx->edi = Read32(kDstRow0 + 4 * row);
    if (!IsGrey(s)) {
        ctx->ecx = Read32(kChromaSecond);
        ctx->edx = Read32(kChromaFirst);
    }
row_luma:
    ctx->esi = Read32(kLumaRow0 + 4 * row);
    ctx->ebp = ctx->edi + Stack(ctx, 0x14) * GroupBytes(s);
    if (!IsGrey(s)) Write32(kDstRow0 + 4 * row, ctx->ebp);
    if (HasAlpha(s)) ctx->ebx = Read32(kAlphaRow0 + 4 * row);
step:
    GroupStep(ctx, s);
    if (ctx->edi < ctx->ebp) {
        YieldCheck(ctx);
        goto step;
    }
    if (IsGrey(s)) Write32(kDstRow0 + 4 * row, ctx->edi);
    Write32(kLumaRow0 + 4 * row, ctx->esi);
    if (HasAlpha(s)) Write32(kAlphaRow0 + 4 * row, ctx->ebx);
    if (row == 0) {
        row = 1;
        goto row_setup;
    }
    if (!IsGrey(s)) {
        Write32(kChromaSecond, ctx->ecx);
        Write32(kChromaFirst, ctx->edx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 4);
}

// A group routine from its start.
inline void GroupRoutine(GuestContext* ctx, GroupPack pack, bool odd, bool x2) {
    GroupWalk(ctx, {pack, odd, x2}, GroupResume::Start);
}

}  // namespace guest::video
