// Coefficient and residue blocks of the plane decoder: the 63 AC coefficients of an 8x8
// block read by bit planes over a list of pending positions, and the small additive
// residue laid over a motion-compensated prediction.
//
// Calls push return addresses chosen inside the calling routine's own range.
#include "guest/video_library/plane_bits.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x21a120, video_residue_decode);

namespace guest {
namespace {

constexpr uint32_t kModeCases = 0x21a100, kLastPlaneCases = 0x21a110;
constexpr uint32_t kModeJump = 0x21993b, kLastPlaneJump = 0x219d7d;

// Scan position to natural index of an 8x8 block (this routine's own order).
constexpr uint8_t kScan[64] = {0,  1,  8,  9,  2,  3,  10, 11, 4,  5,  12, 13, 6,  7,  14, 15,
                               20, 21, 28, 29, 22, 23, 30, 31, 16, 17, 24, 25, 32, 33, 40, 41,
                               34, 35, 42, 43, 48, 49, 56, 57, 50, 51, 58, 59, 18, 19, 26, 27,
                               36, 37, 44, 45, 38, 39, 46, 47, 52, 53, 60, 61, 54, 55, 62, 63};

using Bits = video::PlaneBits;
uint32_t ReadBits(Bits& b, uint32_t n) { return video::ReadPlaneBits(b, n); }

// A coefficient of plane b: one sign bit in the last plane, else b bits, the plane's own
// bit, then a sign.
uint32_t PlaneValue(Bits& bits, uint32_t plane) {
    if (plane == 0) return ReadBits(bits, 1) ? 0xFFFF : 1;
    const uint32_t v = ReadBits(bits, plane) + Shl<uint32_t>(1, plane);
    return ReadBits(bits, 1) ? 0u - v : v;
}

// The list grows at the front (one entry per position at most) and at the back; it is
// sized for 64 entries either way around the six it starts with.
struct CoefficientList {
    uint8_t entry[64 + 6 + 64];
    uint32_t start = 64, end = 70;
};

void ResolveFour(Bits& bits, CoefficientList& list, uint16_t values[64], uint32_t first, uint32_t plane) {
    for (uint32_t j = first; j < first + 4 && j < 64; ++j) {
        if (ReadBits(bits, 1)) {
            if (list.start > 0) list.entry[--list.start] = static_cast<uint8_t>(4 * j + 3);
        } else {
            values[j] = static_cast<uint16_t>(PlaneValue(bits, plane));
        }
    }
}

void video_read_coefficients_body(GuestContext* ctx, int entry) {
    (void)entry;
    const uint32_t block = Arg(ctx, 0), reader = Arg(ctx, 1);
    Bits bits = video::LoadPlaneBits(reader);
    uint16_t values[64] = {};
    CoefficientList list;
    const uint8_t initial[6] = {16, 96, 176, 7, 11, 15};
    for (uint32_t k = 0; k < 6; ++k) list.entry[64 + k] = initial[k];
    const uint32_t planes = ReadBits(bits, 4);
    for (uint32_t plane = planes; plane-- > 0;) {
        const uint32_t cases = plane == 0 ? kLastPlaneCases : kModeCases;
        const uint32_t jump = plane == 0 ? kLastPlaneJump : kModeJump;
        for (uint32_t pos = list.start; pos < list.end;) {
            const uint32_t e = list.entry[pos];
            if (e == 0 || ReadBits(bits, 1) == 0) {
                ++pos;
                continue;
            }
            const uint32_t i = e >> 2;
            switch (const uint32_t target = JumpTableTarget(cases, e & 3)) {
            case 0x219942:
            case 0x219d84:  // mode 0: four positions, then looked at again as mode 1
                list.entry[pos] = static_cast<uint8_t>(4 * (i + 4) + 1);
                ResolveFour(bits, list, values, i, plane);
                break;
            case 0x219951:
            case 0x219d93:  // mode 1: three more groups of four at the back
                list.entry[pos] = static_cast<uint8_t>(4 * i + 2);
                for (uint32_t g = 4; g <= 12; g += 4) {
                    if (list.end < sizeof list.entry) list.entry[list.end++] = static_cast<uint8_t>(4 * (i + g) + 2);
                }
                break;
            case 0x219983:
            case 0x219dc2:  // mode 2: spent, its four positions resolved
                list.entry[pos++] = 0;
                ResolveFour(bits, list, values, i, plane);
                break;
            case 0x219c6b:
            case 0x219f82:  // mode 3: one value
                if (i < 64) values[i] = static_cast<uint16_t>(PlaneValue(bits, plane));
                list.entry[pos++] = 0;
                break;
            default:
                return FailJumpTable(ctx, jump, target);
            }
            YieldCheck(ctx);
        }
    }
    for (uint32_t p = 1; p < 64; ++p) Write16(block + 2 * kScan[p], values[p]);
    video::StorePlaneBits(reader, bits);
    Ret(ctx, 0);
}

}  // namespace
}  // namespace guest

// cdecl (coefficient block, plane bit reader): writes elements 1..63, the DC stays.
GUEST_FUNCTION(0x219800, video_read_coefficients) { video_read_coefficients_body(ctx, 0); }

// stdcall (destination, pitch, plane bit reader, count, prediction), ret 20.
GUEST_FUNCTION(0x21a620, video_residue_add) {
    ctx->esp -= 64;  // the residue, in scan-position order
    const uint32_t residue = ctx->esp;
    CallCdecl(ctx, 0x21a636, video_residue_decode, residue, Stack(ctx, 64 + 12), Stack(ctx, 64 + 16));
    const uint32_t destination = Stack(ctx, 64 + 4), pitch = Stack(ctx, 64 + 8), prediction = Stack(ctx, 64 + 20);
    for (uint32_t p = 0; p < 64; ++p) {
        const uint32_t k = kScan[p], row = k >> 3, column = k & 7;
        Write8(destination + row * pitch + column, static_cast<uint8_t>(Read8(prediction + k) + Read8(residue + p)));
    }
    ctx->esp += 64;
    Ret(ctx, 20);
}
