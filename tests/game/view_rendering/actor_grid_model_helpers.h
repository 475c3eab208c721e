// Shared pieces of the models of the actor, node-item and grid routines of the view
// renderer, written from the routines' descriptions: the memory a model reads (guest memory
// with the model's own earlier writes laid over it), the x87 conversions the descriptions
// name, the memory-stack pushes and the class tests.
//
// A model runs before the call on the memory the test set up and lists what the routine
// writes. Where one routine calls another whose writes the model also lists (a queued record
// that runs the preparation, an item constructor), the later reads see the earlier writes,
// as the guest does.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "runtime/guest_memory.h"
#include "support/guest_effects.h"

namespace models {

// The guest memory a model sees: guest memory as it stood before the call, with every byte
// the model has written so far in its place.
struct ModelMemory {
    ModelledCall out;

    uint8_t U8(uint32_t a) const {
        const auto it = out.writes.bytes.find(a);
        if (it == out.writes.bytes.end()) return ReadGuestU8(a);
        if (!it->second) throw std::logic_error("a model reads back a byte it left unknown");
        return *it->second;
    }
    uint16_t U16(uint32_t a) const { return static_cast<uint16_t>(U8(a) | U8(a + 1) << 8); }
    uint32_t U32(uint32_t a) const {
        return static_cast<uint32_t>(U8(a)) | static_cast<uint32_t>(U8(a + 1)) << 8 |
               static_cast<uint32_t>(U8(a + 2)) << 16 | static_cast<uint32_t>(U8(a + 3)) << 24;
    }
    int32_t S32(uint32_t a) const { return static_cast<int32_t>(U32(a)); }
    float F32(uint32_t a) const {
        const uint32_t w = U32(a);
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    // An f32 field loaded on the x87 stack (widened exactly).
    double Fld(uint32_t a) const { return static_cast<double>(F32(a)); }
    double F64(uint32_t a) const {
        const uint64_t w = static_cast<uint64_t>(U32(a)) | static_cast<uint64_t>(U32(a + 4)) << 32;
        double d;
        std::memcpy(&d, &w, 8);
        return d;
    }

    void PutU8(uint32_t a, uint8_t v) { out.writes.U8(a, v); }
    void PutU32(uint32_t a, uint32_t v) { out.writes.U32(a, v); }
    // An f32 store of an x87 value: rounded to f32 here, where the description stores it.
    void PutF32(uint32_t a, double v) { out.writes.F32(a, static_cast<float>(v)); }
    void PutF32Bits(uint32_t a, float v) { out.writes.F32(a, v); }
    void CopyWords(uint32_t to, uint32_t from, uint32_t words) {
        for (uint32_t k = 0; k < words; ++k) PutU32(to + 4 * k, U32(from + 4 * k));
    }
    void Unknown(uint32_t a, uint32_t size) { out.writes.Unknown({a, size}); }

    // The memory-stack side of the model: mem_stack_alloc_chunk (guest 0x2f5b0), asked for a
    // new chunk when a push passes the end of the top chunk. It stands for the fake of that
    // routine: given (stack, minimum data size) it answers the new chunk and the data range it
    // leaves as top and end. The model writes the stack's top, end and top chunk and the new
    // chunk's link to the previous top chunk (+0), as the routine's description gives them;
    // whatever else the fake changes (its free-chunk list) lies outside what the model lists.
    struct Chunk {
        uint32_t chunk = 0;
        uint32_t data = 0;
        uint32_t end = 0;
    };
    std::function<Chunk(uint32_t stack, uint32_t request)> alloc_chunk;

    // A push of `size` bytes at the next multiple of `align` on the MemoryStack at `stack`
    // (+0 top, +4 end, +12 top chunk): when the block would end past the end, the chunk request
    // `refill` is made and the push is repeated on the new chunk. The stack's top is written.
    uint32_t Push(uint32_t stack, uint32_t size, uint32_t align, uint32_t refill) {
        uint32_t start = (U32(stack) + align - 1) & ~(align - 1);
        if (start + size > U32(stack + 4)) {
            if (!alloc_chunk) throw std::logic_error("a push needs a new chunk: give the model alloc_chunk");
            const uint32_t previous = U32(stack + 12);
            const Chunk c = alloc_chunk(stack, refill);
            PutU32(c.chunk, previous);
            PutU32(stack + 12, c.chunk);
            PutU32(stack + 4, c.end);
            start = (c.data + align - 1) & ~(align - 1);
        }
        PutU32(stack, start + size);
        return start;
    }
};

// Three f32 and a 48-byte CoordsFrame (origin, X, Y, Z axes) as the guest stores them.
struct Vec3f {
    float x = 0, y = 0, z = 0;
};
struct Frame48 {
    Vec3f o, x, y, z;
};
inline Vec3f ReadVec3f(const ModelMemory& m, uint32_t a) { return {m.F32(a), m.F32(a + 4), m.F32(a + 8)}; }
inline void PutVec3f(ModelMemory& m, uint32_t a, Vec3f v) {
    m.PutF32Bits(a, v.x);
    m.PutF32Bits(a + 4, v.y);
    m.PutF32Bits(a + 8, v.z);
}
inline Frame48 ReadFrame48(const ModelMemory& m, uint32_t a) {
    return {ReadVec3f(m, a), ReadVec3f(m, a + 12), ReadVec3f(m, a + 24), ReadVec3f(m, a + 36)};
}
inline void PutFrame48(ModelMemory& m, uint32_t a, const Frame48& f) {
    PutVec3f(m, a, f.o);
    PutVec3f(m, a + 12, f.x);
    PutVec3f(m, a + 24, f.y);
    PutVec3f(m, a + 36, f.z);
}

// The guest memory stacks and the renderer's globals the models use.
inline constexpr uint32_t kGlobalMemoryStack = 0x2c2eec;
inline constexpr uint32_t kSecondMemoryStack = 0x44dbf0;
inline constexpr uint32_t kRendererWord = 0x4753fc;
inline constexpr uint32_t kNodeItemListsWord = 0x4753a0;
inline constexpr uint32_t kSwitchWord = 0x2c512c;
inline constexpr uint32_t kTolerance = 0x22a038;

// The x87 integer store (FIST) under a rounding field: 0 nearest-even (the default control
// word), 1 down, 2 up, 3 toward zero; a NaN or a value outside the 32-bit range gives
// 0x80000000.
inline uint32_t X87StoreInt32(double v, int rounding = 0) {
    double r;
    switch (rounding & 3) {
        case 0: r = std::nearbyint(v); break;
        case 1: r = std::floor(v); break;
        case 2: r = std::ceil(v); break;
        default: r = std::trunc(v); break;
    }
    if (!(r >= -2147483648.0 && r < 2147483648.0)) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(r));
}

// guest_ftol64 (guest 0x18e9bc), the conversion the descriptions call truncated: toward zero
// to a 64-bit integer, of which the callers use eax, the low word. A NaN or a value outside
// the 64-bit range gives the 64-bit integer indefinite, whose low word is 0.
inline uint32_t Ftol64Low(double v) {
    const double t = std::trunc(v);
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t)));
}

inline int32_t AsS32(uint32_t v) { return static_cast<int32_t>(v); }
inline float AsF32(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
inline uint32_t F32Bits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// class_is_a (guest 0x11c60): 1 when the class is met walking the object's class (+36) and
// each class's super (+40); when the chain ends (or the object has no class), 1 exactly when
// the class asked for is 0.
inline bool ClassIsA(const ModelMemory& m, uint32_t object, uint32_t cls) {
    for (uint32_t k = m.U32(object + 36); k != 0; k = m.U32(k + 40))
        if (k == cls) return true;
    return cls == 0;
}

// A class global read on demand: when it is still 0, `register_and_link` stands for the
// class's registration and link routines (named at the call site) and answers the new class
// record, which the caller stores in the global.
inline uint32_t ClassOnDemand(ModelMemory& m, uint32_t global, const std::function<uint32_t()>& register_and_link,
                              const char* what) {
    uint32_t cls = m.U32(global);
    if (cls != 0) return cls;
    if (!register_and_link) throw std::logic_error(std::string("class global still 0: give the model ") + what);
    cls = register_and_link();
    m.PutU32(global, cls);
    return cls;
}

// checked_member_cast (guest 0x5bb00) on a level: element 0 of its object array (+40), the
// world actor.
inline uint32_t WorldActor(const ModelMemory& m, uint32_t level) { return m.U32(m.U32(level + 40)); }

}  // namespace models
