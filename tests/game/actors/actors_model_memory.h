// What the models of this folder share: guest memory as a routine sees it while it runs
// (its own stores first, then memory as it stood before the call), the engine's three-f32
// vector and 48-byte frame as host values, and the integer conversions the descriptions name.
//
// Open reading (every model of this folder): where a description does not say whether a value
// is stored, the models follow one reading, stated here once. Every operation is taken in the
// description's order in double (the x87 keeps its values so); a value is rounded to f32 where
// the description stores it: into a field, into an f32 local it names, as a pushed f32
// argument, and into a named vector that it hands to a callee (by pointer or by value), since
// the engine's vectors are records of three f32 and the callee reads the record. Such a
// vector's later uses read its f32 components. A vector the description only writes as a
// notation inside arithmetic (D = P - L, then D's components in a sum) stays in double. A
// field named by its offset after the routine stored it is the stored f32.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "runtime/guest_memory.h"
#include "support/guest_effects.h"

namespace models {

// The engine's vector: three f32 (x, y, z).
struct Vec3 {
    float x = 0, y = 0, z = 0;
    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};
// A CoordsFrame: twelve f32, origin +0, X axis +12, Y axis +24, Z axis +36.
using Frame48 = std::array<float, 12>;
// A Rotator: pitch, yaw, roll.
struct Rotator3 {
    int32_t pitch = 0, yaw = 0, roll = 0;
};

inline uint32_t FloatBits(float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    return w;
}
inline float BitsFloat(uint32_t w) {
    float v;
    std::memcpy(&v, &w, 4);
    return v;
}
// A float with its sign bit flipped (the exact negation the guest makes by fchs or by
// flipping a table word's sign bit).
inline float Negated(float v) { return BitsFloat(FloatBits(v) ^ 0x80000000u); }

// The guest runtime's float-to-integer conversion (guest 0x18e9bc): the value truncated
// toward zero to a 64-bit integer, whatever the rounding mode; its low word is the result.
// A NaN or a value past the 64-bit range gives the 64-bit integer indefinite, low word 0.
inline uint32_t RuntimeFtol(double v) {
    const double t = std::trunc(v);
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t)));
}
// The x87 integer store under the default control word (0x37F: to nearest, ties to even);
// NaN and results outside the i32 range give 0x80000000.
inline uint32_t X87StoreInt32(double v) {
    const double r = std::nearbyint(v);  // the host runs with round-to-nearest-even
    if (!(r >= -2147483648.0 && r < 2147483648.0)) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(r));
}
// Clears the upper 16 bits and takes the value above 32767 down by 65536 (a rotator
// component brought into -32768..32767).
inline int32_t WrapSigned16(uint32_t v) {
    const int32_t low = static_cast<int32_t>(v & 0xFFFFu);
    return low > 32767 ? low - 65536 : low;
}
// 32-bit wrapping integer arithmetic of guest words.
inline int32_t AddI32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t SubI32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t MulI32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Guest memory as the routine sees it: a byte it has stored reads back as stored (a byte the
// model writes without a value reads as it stood), every other byte as it stood before the
// call. The stores themselves are the model's result (`out.writes`).
struct ModelMemory {
    ModelledCall out;

    uint8_t U8(uint32_t a) const {
        const auto it = out.writes.bytes.find(a);
        if (it != out.writes.bytes.end() && it->second) return *it->second;
        return ReadGuestU8(a);
    }
    // Whether each of the n bytes from a has a value the model knows (not written as unknown).
    bool Known(uint32_t a, uint32_t n) const {
        for (uint32_t i = 0; i < n; ++i) {
            const auto it = out.writes.bytes.find(a + i);
            if (it != out.writes.bytes.end() && !it->second) return false;
        }
        return true;
    }
    uint16_t U16(uint32_t a) const { return static_cast<uint16_t>(U8(a) | U8(a + 1) << 8); }
    uint32_t U32(uint32_t a) const {
        return static_cast<uint32_t>(U8(a)) | static_cast<uint32_t>(U8(a + 1)) << 8 |
               static_cast<uint32_t>(U8(a + 2)) << 16 | static_cast<uint32_t>(U8(a + 3)) << 24;
    }
    int32_t S32(uint32_t a) const { return static_cast<int32_t>(U32(a)); }
    float F32(uint32_t a) const { return BitsFloat(U32(a)); }
    double F64(uint32_t a) const {
        const uint64_t w = static_cast<uint64_t>(U32(a)) | static_cast<uint64_t>(U32(a + 4)) << 32;
        double v;
        std::memcpy(&v, &w, 8);
        return v;
    }
    Vec3 V3(uint32_t a) const { return {F32(a), F32(a + 4), F32(a + 8)}; }
    Rotator3 Rot(uint32_t a) const { return {S32(a), S32(a + 4), S32(a + 8)}; }
    Frame48 Frame(uint32_t a) const {
        Frame48 f{};
        for (int i = 0; i < 12; ++i) f[i] = F32(a + 4 * i);
        return f;
    }

    void PutU8(uint32_t a, uint8_t v) { out.writes.U8(a, v); }
    void PutU16(uint32_t a, uint16_t v) { out.writes.U16(a, v); }
    void PutU32(uint32_t a, uint32_t v) { out.writes.U32(a, v); }
    void PutS32(uint32_t a, int32_t v) { out.writes.U32(a, static_cast<uint32_t>(v)); }
    void PutF32(uint32_t a, float v) { out.writes.F32(a, v); }
    void PutV3(uint32_t a, const Vec3& v) {
        PutF32(a, v.x);
        PutF32(a + 4, v.y);
        PutF32(a + 8, v.z);
    }
    void PutRot(uint32_t a, const Rotator3& r) {
        PutS32(a, r.pitch);
        PutS32(a + 4, r.yaw);
        PutS32(a + 8, r.roll);
    }
    void PutUnknown(uint32_t a, uint32_t n) { out.writes.Unknown({a, n}); }
    // Copies n bytes inside guest memory as the routine sees it (an unknown byte stays unknown).
    void Copy(uint32_t to, uint32_t from, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            if (Known(from + i, 1))
                PutU8(to + i, U8(from + i));
            else
                PutUnknown(to + i, 1);
        }
    }
};

// What a model gives for a routine whose result the description gives in al only: the call
// (its eax left unset, the upper bytes not being given) and the byte.
struct ModelledAlCall {
    ModelledCall call;
    uint8_t al = 0;
};

// The class chain test of class_is_a (guest 0x11c60): the object's class (+36), then each
// class's parent (+40), until the given class is met (true) or the chain ends at 0.
inline bool ModelClassChainContains(const ModelMemory& m, uint32_t object, uint32_t cls) {
    for (uint32_t c = m.U32(object + 36), steps = 0; c != 0 && steps < 4096; c = m.U32(c + 40), ++steps)
        if (c == cls) return true;
    return false;
}

// The latent-action word of an object: the u32 at +36 of the state frame at object +12.
inline uint32_t LatentWordAddress(const ModelMemory& m, uint32_t object) { return m.U32(object + 12) + 36; }

// A script native's parameters: each one advances the frame's code pointer (+12) by one byte
// before its handler runs, and the end-of-parameters byte by one more. The handlers are the
// test's: `handlers_advance` is what they move the pointer by in all (0 when they leave it).
inline void ModelNativeCodePointer(ModelMemory& m, uint32_t frame, int parameters, uint32_t handlers_advance = 0) {
    m.PutU32(frame + 12, m.U32(frame + 12) + static_cast<uint32_t>(parameters) + handlers_advance + 1);
}

}  // namespace models
