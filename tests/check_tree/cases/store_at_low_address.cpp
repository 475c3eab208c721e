// Planted faults of the check of guest stores at a constant address below the image (each
// "expect:" line must be reported there, and no other line of this file).
#include "runtime/kit/kit.h"

namespace guest {
namespace {
constexpr uint32_t kLinkWithoutSegment = 0;  // the registration's fs:[0] decoded without fs
constexpr uint32_t kImageWord = 0x2a0e40;
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xe200, low_store_faults) {
    // the store of a decode that lost its segment prefix, literal and named
    Write32(0, ctx->esp);  // expect: store-at-low-address
    Write32(kLinkWithoutSegment, ctx->ecx);  // expect: store-at-low-address
    // a small constant is as unmapped as 0, in every store form
    Write8(0x64, Lo8(ctx->edx));  // expect: store-at-low-address
    FstpF32(ctx, 0x1c);  // expect: store-at-low-address
    FillBytes(0x40, 0, 8);  // expect: store-at-low-address
    // tree-check store-at-low-address: the fixture of this case maps its first page
    Write16(0x20, 7);
    // stores at image addresses, at registers and at a register plus a small offset: none
    Write32(kImageWord, ctx->eax);
    Write32(ctx->esi + 0x10, 0);
    Write8(ctx->edi, 0x33);
    WriteF32(ctx->ebx + 4, 1.5f);
    // a read of low memory is none of this check's
    ctx->eax = Read32(0x18);
    return Ret(ctx);
}
