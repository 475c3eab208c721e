// What the models of the drawing routines share: guest memory as a model sees it while it
// runs (its own stores over the memory as it stood before the call), the x87 conversions
// of the translation contract, and the inline memory-stack push and release.
//
// A model runs before the routine, on the same memory. It keeps every byte it stores in
// `values`, so that a later step reads what an earlier one wrote, and reports each store
// of guest memory in `writes` (the ModelledWrites of its ModelledCall). Records of the
// routine's own stack frame (midpoints, corner arrays, temporaries) have addresses the model
// cannot know: they get addresses from kModelFrameBase on, which no test places data at;
// their bytes are kept but never reported, and a frame address stored into guest memory is
// reported as a word of unknown value.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_effects.h"

namespace models {

constexpr uint32_t kModelFrameBase = 0xFF000000u;

struct ModelMemory {
    ModelledWrites writes;                  // the stores of guest memory, in order
    std::map<uint32_t, uint8_t> values;     // every byte the model has stored, frame records included
    std::set<uint32_t> unknown;             // stored bytes whose value the description leaves open
    uint32_t frame_cursor = kModelFrameBase;

    static bool InFrame(uint32_t a) { return a >= kModelFrameBase; }
    // A record of `size` bytes in the routine's frame (16-byte aligned, never reused).
    uint32_t FrameRecord(uint32_t size) {
        const uint32_t a = frame_cursor;
        frame_cursor += (size + 15u) & ~15u;
        return a;
    }

    uint8_t U8(uint32_t a) const {
        const auto it = values.find(a);
        if (it != values.end()) return it->second;
        return InFrame(a) ? 0 : ReadGuestU8(a);
    }
    uint16_t U16(uint32_t a) const { return static_cast<uint16_t>(U8(a) | (U8(a + 1) << 8)); }
    uint32_t U32(uint32_t a) const {
        return static_cast<uint32_t>(U8(a)) | (static_cast<uint32_t>(U8(a + 1)) << 8) |
               (static_cast<uint32_t>(U8(a + 2)) << 16) | (static_cast<uint32_t>(U8(a + 3)) << 24);
    }
    int32_t S32(uint32_t a) const { return static_cast<int32_t>(U32(a)); }
    uint64_t U64(uint32_t a) const { return U32(a) | (static_cast<uint64_t>(U32(a + 4)) << 32); }
    float F32(uint32_t a) const {
        const uint32_t w = U32(a);
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    // An f32 as the x87 loads it (FLD m32: exact in double).
    double D32(uint32_t a) const { return static_cast<double>(F32(a)); }
    double F64(uint32_t a) const {
        const uint64_t w = U64(a);
        double d;
        std::memcpy(&d, &w, 8);
        return d;
    }
    // Whether the model knows every byte of [a, a + size) (none stored as unknown).
    bool Known(uint32_t a, uint32_t size) const {
        for (uint32_t i = 0; i < size; ++i)
            if (unknown.count(a + i)) return false;
        return true;
    }

    void W8(uint32_t a, uint8_t v) {
        values[a] = v;
        unknown.erase(a);
        if (!InFrame(a)) writes.U8(a, v);
    }
    void W16(uint32_t a, uint16_t v) {
        W8(a, static_cast<uint8_t>(v));
        W8(a + 1, static_cast<uint8_t>(v >> 8));
    }
    void W32(uint32_t a, uint32_t v) {
        for (int i = 0; i < 4; ++i) W8(a + i, static_cast<uint8_t>(v >> (8 * i)));
    }
    void W64(uint32_t a, uint64_t v) {
        W32(a, static_cast<uint32_t>(v));
        W32(a + 4, static_cast<uint32_t>(v >> 32));
    }
    void WF32(uint32_t a, float v) {
        uint32_t w;
        std::memcpy(&w, &v, 4);
        W32(a, w);
    }
    void WF64(uint32_t a, double v) {
        uint64_t w;
        std::memcpy(&w, &v, 8);
        W64(a, w);
    }
    // A guest pointer stored as a word: a frame record's address is a word the model does
    // not know (the model keeps its own address for it, to follow the pointer later).
    void WPointer(uint32_t a, uint32_t p) {
        W32(a, p);
        if (InFrame(p) && !InFrame(a)) {
            writes.Unknown({a, 4});
            for (uint32_t i = 0; i < 4; ++i) unknown.insert(a + i);
        }
    }
    // Bytes stored with values the description leaves open (scratch, a temporary's unset fields).
    void WUnknown(uint32_t a, uint32_t size) {
        for (uint32_t i = 0; i < size; ++i) {
            unknown.insert(a + i);
            if (!InFrame(a + i)) writes.Unknown({a + i, 1});
        }
    }
    // Copies words as the guest copies them (the source read as the model sees it, unknown
    // bytes staying unknown).
    void CopyWords(uint32_t to, uint32_t from, uint32_t words) {
        for (uint32_t i = 0; i < 4 * words; ++i) {
            if (unknown.count(from + i)) {
                WUnknown(to + i, 1);
            } else {
                W8(to + i, U8(from + i));
            }
        }
    }
};

// ---- the x87 conversions of the translation contract ----

inline uint32_t Bits(float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    return w;
}
inline float FromBits(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
// A value stored as an f32 (to memory, an f32 local, a pushed f32 argument).
inline float F32(double v) { return static_cast<float>(v); }

// The x87 integer store (FIST, FISTP m32) under the control word's rounding field; the
// models run under the default control word 0x37F (round to nearest, ties to even).
// A NaN or a result outside the i32 range gives 0x80000000.
inline uint32_t X87ToInt32(double v, uint16_t control = 0x37F) {
    double r;
    switch ((control >> 10) & 3) {
        case 0: r = std::nearbyint(v); break;
        case 1: r = std::floor(v); break;
        case 2: r = std::ceil(v); break;
        default: r = std::trunc(v); break;
    }
    if (!(r >= -2147483648.0 && r < 2147483648.0)) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(r));
}
// `guest_float_to_int64_trunc` (guest 0x18e9bc): st(0) truncated toward zero to a 64-bit
// integer (a NaN or a value outside the 64-bit range gives the integer indefinite); the
// callers use eax, its low 32 bits.
inline uint32_t GuestTruncLow32(double v) {
    const double r = std::trunc(v);
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return 0;  // low word of 0x8000000000000000
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(r)));
}
inline int32_t AsI32(uint32_t v) { return static_cast<int32_t>(v); }

// ---- calls the descriptions leave opaque ----

// A virtual call of a guest object (an indirect call through a vtable slot): `object` is the
// this of the call (ecx), `slot` the byte offset into its vtable, `args` the stack words as
// the guest pushes them, first argument first (an f32 argument as its bits, a record passed
// by value as its words). What the callee does is the test's fake's business: the callback
// writes what the fake writes through the model memory and returns what it leaves in eax.
using VirtualCall =
    std::function<uint32_t(ModelMemory&, uint32_t object, uint32_t slot, const std::vector<uint32_t>& args)>;

// ---- memory stacks (MemoryStack: +0 top, +4 end, +8 chunk size, +12 top chunk) ----

// mem_stack_alloc_chunk (this-call on the stack, one argument: the size wanted). What the
// chunk holds is the allocator's: the callback writes, through the model memory, what the
// test's fake of it writes (at least the stack's top, end and top chunk).
using ChunkRefill = std::function<void(ModelMemory&, uint32_t stack, uint32_t size)>;
// mem_stack_release_to (this-call on the stack, one argument: the chunk to keep): the callback
// writes what the test's fake of it writes.
using ChunkRelease = std::function<void(ModelMemory&, uint32_t stack, uint32_t chunk)>;

// The inline push of `size` bytes aligned to `align`: p = top aligned up; top = p + size,
// stored at once; when that passes the end (unsigned), the refill with `refill_size` and the
// push again from the new top, without a second test. Returns the block.
inline uint32_t PushOnStack(ModelMemory& m, uint32_t stack, uint32_t size, uint32_t align, uint32_t refill_size,
                            const ChunkRefill& refill) {
    uint32_t p = (m.U32(stack) + align - 1) & (0u - align);
    m.W32(stack, p + size);
    if (p + size > m.U32(stack + 4)) {
        if (refill) refill(m, stack, refill_size);
        p = (m.U32(stack) + align - 1) & (0u - align);
        m.W32(stack, p + size);
    }
    return p;
}

// The release of a mark (top, top chunk) on every exit of the mesh drawers: the release call
// when the top chunk differs from the remembered one, then the remembered top stored.
inline void ReleaseMark(ModelMemory& m, uint32_t stack, uint32_t mark_top, uint32_t mark_chunk,
                        const ChunkRelease& release) {
    if (m.U32(stack + 12) != mark_chunk && release) release(m, stack, mark_chunk);
    m.W32(stack, mark_top);
}

// What a fake that stands for a modelled callee writes: the model's known bytes, stored
// into guest memory (bytes the model leaves open keep what they held).
inline void ApplyModelled(const ModelledWrites& w) {
    for (const auto& [address, value] : w.bytes)
        if (value) WriteGuestU8(address, *value);
}

// The ModelledCall of a finished model.
inline ModelledCall Finish(ModelMemory& m, std::optional<uint32_t> eax = std::nullopt,
                           std::optional<double> st0 = std::nullopt) {
    ModelledCall c;
    c.writes = m.writes;
    c.eax = eax;
    c.st0 = st0;
    return c;
}

}  // namespace models
