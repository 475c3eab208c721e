// Planted faults of the check of C++ shifts whose count may reach the operand's width (each
// "expect:" line must be reported there, and no other line of this file).
#include "runtime/kit/kit.h"

namespace guest {
namespace {
uint32_t LaneOf(uint32_t word, uint32_t lane) { return (word >> (8 * lane)) & 0xFF; }  // expect: shift-count
uint32_t LaneMasked(uint32_t word, uint32_t lane) { return (word >> (8 * (lane % 4))) & 0xFF; }
// tree-check shift-count: every caller passes a lane of 0 to 3
uint32_t LaneMarked(uint32_t word, uint32_t lane) { return (word >> (8 * lane)) & 0xFF; }
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xe000, shift_faults) {
    const uint32_t record = ctx->esi;
    // a count read from guest memory, in a plain and a compound shift
    uint32_t bits = 1u << Read32(record);  // expect: shift-count
    bits >>= Read8(record + 4);  // expect: shift-count
    // a 64-bit operand is not bounded by a byte's 32
    const uint64_t wide = uint64_t{bits} << Read8(record + 5);  // expect: shift-count
    // a count that an enclosing test bounds the other way, or not at all
    const uint32_t n = Read32(record + 8);
    if (n > 4) bits |= 1u << n;  // expect: shift-count
    // a loop whose limit is a guest word
    for (uint32_t i = 0; i < Read32(record + 12); ++i) bits ^= 1u << i;  // expect: shift-count
    Write32(record + 16, bits + LaneOf(bits, n) + LaneMasked(bits, n) + LaneMarked(bits, 2));
    Write32(record + 20, static_cast<uint32_t>(wide));
    return Ret(ctx);
}

GUEST_FUNCTION(0xe100, shift_sound) {
    const uint32_t record = ctx->esi;
    uint32_t bits = 0;
    // masked, a byte into a 64-bit operand, a loop with a constant limit and the kit's shift
    bits |= 1u << (Read32(record) & 31);
    const uint64_t wide = uint64_t{1} << Read8(record + 4) % 64;
    for (uint32_t i = 0; i < 4; ++i) bits |= Read32(record + 8) >> (8 * i);
    for (uint32_t i = 0; i <= 3 && i < Read32(record + 12); ++i) bits |= 1u << (2 * i + 1);
    bits |= Shl<uint32_t>(1u, Read32(record + 16));
    // counts bounded by the test of an enclosing ?:, if, && or an early return
    const uint32_t n = Read8(record + 20);
    bits |= n >= 32 ? 0 : 1u << n;
    if (n < 16) bits |= 1u << (n + 16);
    if (n < 8 && (bits >> (n + 24)) != 0) bits = 0;
    const uint32_t m = Read32(record + 24);
    if (m >= 32) return Ret(ctx);
    bits |= 1u << m;
    Write32(record + 28, bits + static_cast<uint32_t>(wide));
    return Ret(ctx);
}
