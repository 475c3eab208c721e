// Guest memory as the model of one call sees it, and the x87 and runtime conversions that
// the models of this folder and of geometry_build share.
//
// A model runs before the routine, on the same memory. A read gives what the model itself
// has stored so far in this call, else the memory as it stands; every store goes into the
// model's ModelledCall, so that a routine that reads back a field it wrote (a buffer it
// shifts in place, a record it fills and then uses) is modelled in its own order.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

#include "runtime/guest_memory.h"
#include "support/guest_effects.h"

namespace models {

struct ModelView {
    ModelledCall call;

    uint8_t Byte(uint32_t a) const {
        if (!call.writes.Writes(a)) return ReadGuestU8(a);
        const std::optional<uint8_t>& stored = call.writes.bytes.at(a);
        if (!stored.has_value()) throw std::logic_error("a model read a byte that it left open");
        return stored.value();
    }
    uint16_t Half(uint32_t a) const { return static_cast<uint16_t>(Byte(a) | (Byte(a + 1) << 8)); }
    uint32_t Word(uint32_t a) const {
        uint32_t w = 0;
        for (uint32_t k = 4; k-- > 0;) w = (w << 8) | Byte(a + k);
        return w;
    }
    int32_t Int(uint32_t a) const { return static_cast<int32_t>(Word(a)); }
    float Float(uint32_t a) const {
        const uint32_t w = Word(a);
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    // An f32 loaded onto the x87 stack: widened exactly.
    double Load(uint32_t a) const { return Float(a); }
    double Double(uint32_t a) const {
        const uint64_t w = Word(a) | static_cast<uint64_t>(Word(a + 4)) << 32;
        double d;
        std::memcpy(&d, &w, 8);
        return d;
    }

    void StoreByte(uint32_t a, uint8_t v) { call.writes.U8(a, v); }
    void StoreWord(uint32_t a, uint32_t v) { call.writes.U32(a, v); }
    void StoreInt(uint32_t a, int32_t v) { call.writes.U32(a, static_cast<uint32_t>(v)); }
    // An f32 store of an x87 value: the one place where the value is rounded.
    void StoreF32(uint32_t a, double v) { call.writes.F32(a, static_cast<float>(v)); }
    void StoreF64(uint32_t a, double v) { call.writes.F64(a, v); }
    // A move of words that the routine copies as they are (no float load on the way).
    void MoveWords(uint32_t to, uint32_t from, uint32_t words) {
        for (uint32_t k = 0; k < words; ++k) StoreWord(to + 4 * k, Word(from + 4 * k));
    }
    // mem_copy (guest 0x13580) of whole words, overlap-safe as that routine is: a move up is
    // done from the top down.
    void MoveWordsOverlapping(uint32_t to, uint32_t from, uint32_t words) {
        if (to > from && to < from + 4 * words) {
            for (uint32_t k = words; k-- > 0;) StoreWord(to + 4 * k, Word(from + 4 * k));
        } else {
            MoveWords(to, from, words);
        }
    }
    void Open(uint32_t a, uint32_t size) { call.writes.Unknown({a, size}); }
};

// Three f32 as they lie in guest memory.
struct Vec3 {
    float x = 0, y = 0, z = 0;
};
inline Vec3 LoadVec3(const ModelView& m, uint32_t a) { return {m.Float(a), m.Float(a + 4), m.Float(a + 8)}; }
inline void StoreVec3(ModelView& m, uint32_t a, const Vec3& v) {
    m.call.writes.F32(a, v.x);
    m.call.writes.F32(a + 4, v.y);
    m.call.writes.F32(a + 8, v.z);
}

// The integral value that the x87 control word's rounding field selects: 0 nearest with ties
// to even (the host's own rounding), 1 down, 2 up, 3 toward zero.
inline double RoundByControlField(double v, int rounding) {
    const int field = rounding & 3;
    if (field == 1) return std::floor(v);
    if (field == 2) return std::ceil(v);
    if (field == 3) return std::trunc(v);
    return std::nearbyint(v);
}
// The x87's store as an integer (FIST): NaN and results outside the i32 range store
// 0x80000000.
inline uint32_t X87StoreInt(double v, int rounding = 0) {
    const double r = RoundByControlField(v, rounding);
    const bool fits = r >= -2147483648.0 && r < 2147483648.0;
    return fits ? static_cast<uint32_t>(static_cast<int32_t>(r)) : 0x80000000u;
}
// The guest runtime's float-to-integer conversion: truncation toward zero to a 64-bit
// integer in edx:eax; a value outside the i64 range (or NaN) gives 0x8000000000000000.
inline uint64_t RuntimeFtol(double v) {
    const double r = std::trunc(v);
    const bool fits = r >= -9223372036854775808.0 && r < 9223372036854775808.0;
    return fits ? static_cast<uint64_t>(static_cast<int64_t>(r)) : 0x8000000000000000ull;
}

// An unsigned 32-bit value turned into a float as the game's compiler does it: loaded as a
// signed integer, and the image's f32 correction at guest 0x2353f8 added when the top bit is
// set.
inline double UnsignedAsFloat(const ModelView& m, uint32_t v) {
    double d = static_cast<int32_t>(v);
    if (static_cast<int32_t>(v) < 0) d += m.Load(0x2353f8);
    return d;
}

// A shift as the guest's SHL/SAR do it: the count taken modulo 32.
inline uint32_t ShiftLeft(uint32_t v, uint32_t count) { return v << (count & 31); }
inline int32_t ShiftRightSigned(int32_t v, uint32_t count) { return v >> (count & 31); }

// The engine's growth of a full array: count + count x 3 / 8 + 32, in wrapping 32-bit
// arithmetic with the division truncating toward zero.
inline int32_t GrownMax(int32_t count) {
    const int32_t triple = static_cast<int32_t>(3u * static_cast<uint32_t>(count));
    return static_cast<int32_t>(static_cast<uint32_t>(count) + static_cast<uint32_t>(triple / 8) + 32u);
}

// Wrapping 32-bit integer arithmetic on guest words.
inline int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t WrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Whether an object's class chain (class at +36, each class's super at +40) reaches `cls`.
inline bool ClassChainReaches(const ModelView& m, uint32_t object, uint32_t cls) {
    for (uint32_t c = m.Word(object + 36); c != 0; c = m.Word(c + 40))
        if (c == cls) return true;
    return false;
}

}  // namespace models
