// What the models of the view frames, view passes, tree drawing and mesh units share: the
// calls a routine makes (with the words it hands over), a view of guest memory as the
// modelled routine has changed it so far, the x87 conversions and the in-line memory-stack
// push. Every model reads its inputs through a ModelMemory, so that what it has written
// itself (or what a callee it stands in for wrote) is what it reads back.
#pragma once
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_effects.h"

namespace models::frames_trees {

// One call a routine makes, as its description gives it: the callee, the object the call is
// made on (ecx of a this-call; 0 for a call without one) and the stack words it hands over,
// first to last. An f32 argument is its bits; an f64 argument two words, low first. The words
// listed in `open_args` (by index) are ones the description does not give (the address of a
// local of the routine's frame, say): they hold 0 here and a fake does not compare them.
struct ModelledCallee {
    std::string callee;
    uint32_t self = 0;
    std::vector<uint32_t> args;
    std::vector<size_t> open_args = {};
};

// A modelled call with the calls it makes: a test's fakes compare what they receive with these.
struct ModelledRun : ModelledCall {
    std::vector<ModelledCallee> calls;
};

using Vec3 = std::array<float, 3>;
using Frame48 = std::array<float, 12>;  // origin, X axis, Y axis, Z axis

namespace vr {

inline uint32_t Bits(float v) { return std::bit_cast<uint32_t>(v); }
inline float FromBits(uint32_t w) { return std::bit_cast<float>(w); }
// The f32 store of an x87 value (round to nearest), as a double again.
inline double R32(double v) { return static_cast<float>(v); }
inline uint32_t F32Bits(double v) { return Bits(static_cast<float>(v)); }
inline int32_t S32(uint32_t v) { return static_cast<int32_t>(v); }
inline bool SignBit(float v) { return (Bits(v) & 0x80000000u) != 0; }

// An x87 integer store (FIST) under the rounding field of the control word: NaN and values
// outside the 32-bit range give 0x80000000.
inline uint32_t X87ToInt32(double v, uint16_t control_word) {
    double r;
    switch ((control_word >> 10) & 3) {
        case 0: r = std::nearbyint(v); break;  // the host rounds to nearest even
        case 1: r = std::floor(v); break;
        case 2: r = std::ceil(v); break;
        default: r = std::trunc(v); break;
    }
    if (!(r >= -2147483648.0 && r < 2147483648.0)) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(r));
}
// The runtime's truncating conversion (guest_ftol64): toward zero to a 64-bit integer, of
// which the low word is the result; NaN and values outside the 64-bit range give the
// integer indefinite, whose low word is 0.
inline uint32_t GuestFtol(double v) {
    const double t = std::trunc(v);
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t)));
}
// An unsigned 32-bit value as the game's compiler converts it: as a signed number, then the
// image's f32 correction at guest 0x2353f8 added when that came out negative.
inline double UnsignedAsDouble(uint32_t v) {
    double d = S32(v);
    if (S32(v) < 0) d += ReadGuest<float>(0x2353f8);
    return d;
}
// math_sqrt (guest 0x134a0) and its neighbours: one f32 argument (the value is rounded where
// it is pushed), the result in double on the x87 stack.
inline double MathSqrt(double arg) { return std::sqrt(static_cast<double>(static_cast<float>(arg))); }
inline double MathSin(double arg) { return std::sin(static_cast<double>(static_cast<float>(arg))); }
inline double MathCos(double arg) { return std::cos(static_cast<double>(static_cast<float>(arg))); }
inline double MathTan(double arg) { return std::tan(static_cast<double>(static_cast<float>(arg))); }

}  // namespace vr

// Guest memory as the modelled routine has left it so far: a byte it wrote reads as written
// (an Unknown byte as the guest's), every other byte as guest memory holds it before the call.
struct ModelMemory {
    ModelledWrites& writes;

    uint8_t U8(uint32_t a) const {
        const auto it = writes.bytes.find(a);
        if (it != writes.bytes.end() && it->second) return *it->second;
        return ReadGuestU8(a);
    }
    uint16_t U16(uint32_t a) const { return static_cast<uint16_t>(U8(a) | U8(a + 1) << 8); }
    uint32_t U32(uint32_t a) const {
        return static_cast<uint32_t>(U8(a)) | static_cast<uint32_t>(U8(a + 1)) << 8 |
               static_cast<uint32_t>(U8(a + 2)) << 16 | static_cast<uint32_t>(U8(a + 3)) << 24;
    }
    uint64_t U64(uint32_t a) const { return U32(a) | static_cast<uint64_t>(U32(a + 4)) << 32; }
    float F32(uint32_t a) const { return vr::FromBits(U32(a)); }
    double F64(uint32_t a) const {
        const uint64_t w = U64(a);
        double v;
        std::memcpy(&v, &w, 8);
        return v;
    }
    Vec3 V3(uint32_t a) const { return {F32(a), F32(a + 4), F32(a + 8)}; }
    Frame48 Frame(uint32_t a) const {
        Frame48 f{};
        for (uint32_t k = 0; k < 12; ++k) f[k] = F32(a + 4 * k);
        return f;
    }

    void PutU8(uint32_t a, uint8_t v) { writes.U8(a, v); }
    void PutU16(uint32_t a, uint16_t v) { writes.U16(a, v); }
    void PutU32(uint32_t a, uint32_t v) { writes.U32(a, v); }
    void PutF32(uint32_t a, float v) { writes.F32(a, v); }
    void PutF64(uint32_t a, double v) { writes.F64(a, v); }
    void PutV3(uint32_t a, const Vec3& v) {
        for (uint32_t k = 0; k < 3; ++k) PutF32(a + 4 * k, v[k]);
    }
    void PutFrame(uint32_t a, const Frame48& f) {
        for (uint32_t k = 0; k < 12; ++k) PutF32(a + 4 * k, f[k]);
    }
    // Copies bytes as a move does: every source byte is read before the first is written.
    void Move(uint32_t to, uint32_t from, uint32_t bytes) {
        std::vector<uint8_t> b(bytes);
        for (uint32_t k = 0; k < bytes; ++k) b[k] = U8(from + k);
        for (uint32_t k = 0; k < bytes; ++k) PutU8(to + k, b[k]);
    }
};

// The callees whose work a model does not follow (a pass, a render interface's or a texture's
// slot, a row span table routine): a test gives what each does to memory, in the model's
// memory, for the call the model makes; empty: it changes nothing the test looks at.
using CalleeEffectsFn = std::function<void(ModelMemory&, const ModelledCallee&)>;
namespace vr {
inline void Call(ModelMemory& m, std::vector<ModelledCallee>& calls, const CalleeEffectsFn& effects, ModelledCallee c) {
    calls.push_back(std::move(c));
    if (effects) effects(m, calls.back());
}
}  // namespace vr

// What a test's stand-in for mem_stack_alloc_chunk (guest 0x2f5b0; this-call (stack, minimum
// data size)) does to the stack: it gives it a new top chunk and sets its top (+0) and end
// (+4) for it, in the model's memory.
using AllocChunkFn = std::function<void(ModelMemory&, uint32_t stack, uint32_t request)>;

// An in-line push on a MemoryStack {+0 top, +4 end}: the block starts at the top aligned up to
// `align`; when its end passes the stack's end (unsigned), the chunk routine is asked for
// `request` bytes and the push is made again from the new top. Returns the block's address.
inline uint32_t ModelStackPush(ModelMemory& m, std::vector<ModelledCallee>& calls, uint32_t stack,
                               uint32_t size, uint32_t align, uint32_t request, const AllocChunkFn& alloc_chunk) {
    for (int attempt = 0;; ++attempt) {
        const uint32_t start = (m.U32(stack) + align - 1) & ~(align - 1);
        const uint32_t end = start + size;
        if (end <= m.U32(stack + 4) || attempt > 0) {
            m.PutU32(stack, end);
            return start;
        }
        calls.push_back({"mem_stack_alloc_chunk 0x2f5b0", stack, {request}});
        if (!alloc_chunk) throw std::logic_error("the model's push needs a new chunk and was given no chunk routine");
        alloc_chunk(m, stack, request);
    }
}

}  // namespace models::frames_trees
