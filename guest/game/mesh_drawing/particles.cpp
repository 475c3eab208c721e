// The drawing of a particle emitter (Actor1976) for one view: the emitter's own quad, facing
// the view or flat, optionally spinning, with its blend setting; and the particle loop, which
// works out each particle's appearance over its lifetime (size and colour curves, fades,
// sub-images), its orientation, size, spin and position, and writes its geometry in the
// emitter's draw style (quads, lines, trail ribbons, ghost quads, quads along a path, points)
// straight into the emitter's vertex and 16-bit index buffers; then both buffers, the texture
// and the blend setting go to the view's render interface in one draw (one per trail piece).
//
// Neither routine's guard has a frame handler or funclet slots in the image: each runs under a
// host guard with its name text, so nothing reaches the four handler entries. Return
// addresses of the calls are chosen inside each routine, in the order of its steps.
// The values the descriptions keep in the frame (the particle's t, s and rectangles, the
// blend's x, the axes, the positions) are rounded to f32 where they are kept; every other
// value the routines name (a ratio, a factor, a weight, a phase, a centre) is stored nowhere
// and stays at x87 precision, rounded only where it reaches a store or a pushed argument.
// The image's unit and zero (0x22f1d4, 0x22a038) are read where the descriptions name them
// (the compares, the normalisations, the first key); a 1.0 or 0.0 they give as a number is a
// plain value. The path state of the path style starts as zero words.
//
// Sound where the game leaves the divisors open: a trail sheet turn by 0x8000 / n with n = 0,
// a sub-image number taken modulo a sub-image count that wraps to 0, and the trail draws'
// division by a sheet count of 0 each skip the emitter's draw for the call with one log line
// (the buffers are still written, the texture still prepared and released); a signed
// division of INT_MIN by -1 gives INT_MIN. The quad skips the revision count of a missing
// index buffer, and the spin of an emitter whose clock record is missing.
#include "guest/game/mesh_drawing/mesh_drawing.h"
#include "platform/log.h"

GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x1bd60, vector3_cross);
GUEST_EXTERN(0x1be80, vector3_add_assign);
GUEST_EXTERN(0x1bf00, vector3_mul_scalar_assign);
GUEST_EXTERN(0x1bf80, vector3_length);
GUEST_EXTERN(0x1c3b0, vector3_transform_direction_by_coords48_assign);
GUEST_EXTERN(0x1c7b0, coords48_rotated_copy);
GUEST_EXTERN(0x21e60, float_clamp);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x57c50, vector3_safe_normal);
GUEST_EXTERN(0x884f0, texture_select_and_redirect);
GUEST_EXTERN(0xa9900, cycle_counter_stop);
GUEST_EXTERN(0x155650, vector3_rotate_about_axis);

namespace guest {
namespace {
using namespace mesh_drawing;

// The emitter's fields.
constexpr uint32_t kNameIndex = 32, kFlags448 = 448, kClockRecord = 504, kLevel = 508, kLocation = 620,
                   kRotation = 632;
constexpr uint32_t kDrawStyle = 1080, kOrientation = 1088, kBlendMode = 1092, kTexture = 1096, kImagesAcross = 1100,
                   kImagesDown = 1104, kBlendImages = 1108, kQuadTexture = 1112, kQuadHalfFirst = 1116,
                   kQuadHalfSecond = 1120, kQuadOffset = 1128, kQuadFirst = 1140, kQuadBlend = 1144,
                   kTimedImages = 1148, kImageTable = 1152, kImageTableCount = 1156, kSpinFlags = 1344,
                   kQuadSpinRate = 1348, kLineStart = 1400, kLifetime = 1452, kSizeCurveFlags = 1464,
                   kSizeKeys = 1468, kSizeKeyCount = 1472, kColourCurveOn = 1480, kColourKeys = 1484,
                   kColourKeyCount = 1488, kFadeOutColour = 1496, kFadeOutStart = 1512, kFadeOutOn = 1516,
                   kFadeInColour = 1520, kFadeInLength = 1536, kFadeInOn = 1540, kLineEnd = 1564,
                   kPathPointCount = 1616, kTrailUScale = 1628, kTrailEdgeV = 1632, kTrailPointsEach = 1688,
                   kTrailPieces = 1692, kStyleSpacing = 1748, kGhostsEach = 1752, kGhostFloor = 1756,
                   kPathSpacing = 1796, kVerticesEach = 1800, kIndicesEach = 1804, kPrimitivesEach = 1808,
                   kSheetsEach = 1812, kDrawsItself = 1820, kDrawFlags = 1836, kParticles = 1844, kTrailPoints = 1856,
                   kQuadVertexBuffer = 1892, kQuadIndexBuffer = 1896, kVertexBuffer = 1900, kIndexBuffer = 1904,
                   kParticleCount = 1912, kSkipDrawing = 1948;
constexpr uint32_t kClockSeconds = 1496;   // the spin clock in the record at +504
constexpr uint32_t kLevelDrawCycles = 4468;
// +1088: the orientation modes; positions relative to the actor; the flat quad.
constexpr uint32_t kAlongMotion = 0x2, kAlongMotionSwapped = 0x4, kMotionNormal = 0x8, kWorldAxes = 0x10,
                   kRelativePositions = 0x20;
// +1344: timed spin (which in the motion modes also remakes the normal), fixed spin; the
// quad's spin and its offset turned with the actor.
constexpr uint32_t kTimedSpin = 0x2, kFixedSpin = 0x4, kQuadSpin = 0x08, kQuadOffsetTurned = 0x01;
constexpr uint32_t kAlongLine = 0x1000;   // +448
// The emitter's virtuals: it draws itself; the position of a particle at an age.
constexpr uint32_t kDrawItselfSlot = 220 / 4, kPositionAtAgeSlot = 236 / 4;

// Particle (96 bytes).
constexpr uint32_t kParticleBytes = 96, kPosition = 0, kPrevious = 12, kSizeV = 36, kSizeU = 40, kSizeThird = 44,
                   kAge = 48, kSpin = 64, kDrawnSize = 80;
// The buffer objects: revision count, index storage, vertex storage.
constexpr uint32_t kRevision = 40, kIndexStorage = 44, kVertexStorage = 60;
// ParticleVertex (32 bytes): position, colour, the two texture rectangles' (u, v).
constexpr uint32_t kParticleVertexBytes = 32, kPvColour = 12, kPvU = 16, kPvV = 20, kPvU2 = 24, kPvV2 = 28;
// QuadVertex (44 bytes), of which the quad writes position, colour and (u, v).
constexpr uint32_t kQuadVertexBytes = 44, kQvColour = 24, kQvU = 28, kQvV = 32;
constexpr uint32_t kTrailPointBytes = 16, kTrailDistance = 12;
constexpr uint32_t kKeyBytes = 8;

// Image data: the colour scale of fades and blends, the offset taken off before a sub-image
// number is rounded, the age offset of timed spin, the rounding added to the path count (f64),
// the quad's spin scale (f64), the quad's blend jump table (the identity frame is the
// drawers' kIdentityFrame).
constexpr uint32_t kColourScale = 0x23db40, kImageOffset = 0x297a4c, kSpinAgeOffset = 0x23d978,
                   kPathRounding = 0x2311c8, kQuadSpinScale = 0x25bef8, kQuadBlendTable = 0x155d08;
constexpr uint32_t kLogDevice = 0x296190, kPathWarningFormat = 0x25c640, kNameEntries = 0x381030,
                   kStatisticsFlag = 0x2c5180;
constexpr uint32_t kQuadName = 0x25c5f0, kDrawName = 0x25c610;
// Immediates: the colour clamp's top, the points' u.
constexpr uint32_t kByteTopBits = 0x437F0000, kPointUBits = 0x3dcccccd;
constexpr uint32_t kFrameBytes = 48;

float Round32(double v) { return static_cast<float>(v); }
void Store3(uint32_t out, double x, double y, double z) {
    WriteF32(out, Round32(x));
    WriteF32(out + 4, Round32(y));
    WriteF32(out + 8, Round32(z));
}
void Difference(uint32_t out, uint32_t a, uint32_t b) {
    Store3(out, Float(a) - Float(b), Float(a + 4) - Float(b + 4), Float(a + 8) - Float(b + 8));
}
void AddTo(uint32_t v, uint32_t other) {
    Store3(v, Float(v) + Float(other), Float(v + 4) + Float(other + 4), Float(v + 8) + Float(other + 8));
}
void ScaleBy(uint32_t v, double factor) { Store3(v, Float(v) * factor, Float(v + 4) * factor, Float(v + 8) * factor); }
void SetWords3(uint32_t out, uint32_t x, uint32_t y, uint32_t z) {
    Write32(out, x);
    Write32(out + 4, y);
    Write32(out + 8, z);
}
// The low 16 bits of a 16-bit multiplication of the low halves.
uint32_t Mul16(uint32_t a, uint32_t b) { return (static_cast<uint32_t>(Lo16(a)) * Lo16(b)) & 0xFFFF; }

// The three blend values the render interface takes.
struct Blend {
    uint32_t mode, blend, extra;
};
constexpr Blend kDefaultBlend{0, 1, 0};

// The turn of `v` about `axis` (vector3_rotate_about_axis into the frame temporary), copied
// back from the address it returns.
void Turn(GuestContext* ctx, uint32_t ret, uint32_t v, uint32_t temporary, uint32_t angle, uint32_t axis) {
    CallThiscall(ctx, ret, vector3_rotate_about_axis, v, temporary, angle, axis);
    CopyWords(v, ctx->eax, 3);
}
}  // namespace
}  // namespace guest

// ---- the emitter's own quad ----

namespace guest {
namespace {
// The frame, below ebp: the half-edges R and U, the normal, the offset, the turned frame, the
// rotation's result, the texture draw information and the texture list.
constexpr uint32_t kQuadR = 12, kQuadU = 24, kQuadN = 36, kQuadO = 48, kQuadFrame = 96, kQuadTurned = 108,
                   kQuadInfo = 260, kQuadList = 276, kQuadLocals = 276;
constexpr uint32_t kQuadArgView = 8;
constexpr uint32_t kPlainOne = 0x3f800000;   // 1.0 of the flat quad's normal and the corners' u, v
}  // namespace
}  // namespace guest

// this-call on the emitter (view), the caller removes the argument: the quad's four vertices
// rebuilt around the emitter's location, both revision counts advanced, the quad drawn with
// its texture and blend setting. eax is left undefined.
GUEST_FUNCTION(0x155790, emitter_draw_quad) {
    FramePointerEnter(ctx, kQuadLocals);
    HostGuardEnter(ctx, kQuadName);
    const uint32_t fr = ctx->ebp, e = ctx->ecx, view = Read32(fr + kQuadArgView);
    const uint32_t viewport = Read32(view + kViewViewport), render = Read32(viewport + kViewportRender);
    const uint32_t r = fr - kQuadR, u = fr - kQuadU, n = fr - kQuadN, o = fr - kQuadO, turned = fr - kQuadTurned;
    const uint32_t vertex_buffer = Read32(e + kQuadVertexBuffer), texture = Read32(e + kQuadTexture);
    if (vertex_buffer != 0 && texture != 0) {
        if ((Read8(e + kOrientation) & kWorldAxes) == 0) {
            const uint32_t x = view + kViewCoords + 12, y = view + kViewCoords + 24, z = view + kViewCoords + 36;
            const double first = Float(e + kQuadHalfFirst), second = Float(e + kQuadHalfSecond);
            // tree-check f32-store-reloaded: "Values written to the routine's locals are rounded to f32": "R = E.+1116 × V.X"
            Store3(r, first * Float(x), first * Float(x + 4), first * Float(x + 8));
            // tree-check f32-store-reloaded: "Values written to the routine's locals are rounded to f32": "U = E.+1120 × (−V.Y)"
            Store3(u, second * -Float(y), second * -Float(y + 4), second * -Float(y + 8));
            CopyWords(n, z, 3);
        } else {
            // 0.0 and 1.0 as plain values: the description names no image constant for them.
            SetWords3(r, 0, Read32(e + kQuadHalfFirst), 0);
            SetWords3(u, Read32(e + kQuadHalfSecond), 0, 0);
            SetWords3(n, 0, 0, kPlainOne);
        }
        const uint32_t clock = Read32(e + kClockRecord);
        // Without its clock record the quad does not spin (the game would read through 0).
        if ((Read32(e + kSpinFlags) & kQuadSpin) != 0 && clock != 0) {
            const double phase = Float(clock + kClockSeconds) * Float(e + kQuadSpinRate);
            FpuPush(ctx, phase);
            Call(ctx, 0x155866, crt_ftol);
            FpuPush(ctx, (phase - static_cast<double>(S32(ctx->eax))) * ReadF64(kQuadSpinScale));
            Call(ctx, 0x155886, crt_ftol);
            const uint32_t angle = ctx->eax;
            Turn(ctx, 0x1558a5, u, turned, angle, n);
            Turn(ctx, 0x1558c4, r, turned, angle, n);
        }
        if ((Read32(e + kSpinFlags) & kQuadOffsetTurned) != 0) {
            CallThiscall(ctx, 0x155912, coords48_rotated_copy, kIdentityFrame, fr - kQuadFrame, e + kRotation);
            CallThiscall(ctx, 0x155925, vector3_transform_direction_by_coords48_assign, e + kQuadOffset, o,
                         fr - kQuadFrame);
        } else {
            CopyWords(o, e + kQuadOffset, 3);
        }
        const double cx = Float(o) + Float(e + kLocation), cy = Float(o + 4) + Float(e + kLocation + 4),
                     cz = Float(o + 8) + Float(e + kLocation + 8);
        // Vertices 0 to 3: (C - U) - R, (C - U) + R, (C + U) - R, (C + U) + R.
        const uint32_t p = Read32(vertex_buffer + kVertexStorage);
        for (uint32_t k = 0; k < 4; ++k) {
            const double su = k < 2 ? -1.0 : 1.0, sr = (k & 1) != 0 ? 1.0 : -1.0;
            const uint32_t at = p + kQuadVertexBytes * k;
            Store3(at, (cx + su * Float(u)) + sr * Float(r), (cy + su * Float(u + 4)) + sr * Float(r + 4),
                   (cz + su * Float(u + 8)) + sr * Float(r + 8));
            Write32(at + kQvColour, 0xFFFFFFFF);
            Write32(at + kQvU, (k & 1) != 0 ? kPlainOne : 0);
            Write32(at + kQvV, k < 2 ? kPlainOne : 0);
        }
        // The index buffer's count is skipped when it is missing (the game would write through 0).
        const uint32_t index_buffer = Read32(e + kQuadIndexBuffer);
        if (index_buffer != 0) Write32(index_buffer + kRevision, Read32(index_buffer + kRevision) + 1);
        Write32(vertex_buffer + kRevision, Read32(vertex_buffer + kRevision) + 1);

        const uint32_t word_a = Read32(viewport + kViewportTextureWordA), word_b = Read32(viewport + kViewportTextureWordB);
        CallThiscall(ctx, 0x155bd4, VirtualTarget(texture, kTextureUpdateSlot), texture, word_a, word_b);
        const uint32_t stand_in = Read32(texture + kTextureStandIn);
        const uint32_t drawn = stand_in != 0 ? stand_in : texture;
        const uint32_t info = fr - kQuadInfo, list = fr - kQuadList;
        CallThiscall(ctx, 0x155c0b, VirtualTarget(drawn, kTextureFillInfoSlot), drawn, info, word_a, word_b,
                     0xFFFFFFFFu, render);
        SetWords3(list, info, 0, 0);
        Write32(list + 12, 0);
        CallThiscall(ctx, 0x155c2c, VirtualTarget(render, kRenderBindVerticesSlot), render, vertex_buffer);
        CallThiscall(ctx, 0x155c3c, VirtualTarget(render, kRenderBindIndicesSlot), render, index_buffer);
        Blend blend = kDefaultBlend;
        const uint32_t selector = Read8(e + kQuadBlend);
        if (selector <= 4) {
            switch (uint32_t t = JumpTableTarget(kQuadBlendTable, selector)) {
                case 0x155c5a: blend = {1, 0, 0}; break;
                case 0x155c63: blend = {4, 5, 0}; break;
                case 0x155c6f: blend = {1, 5, 0}; break;
                case 0x155c7b: blend = {8, 2, 8}; break;
                case 0x155c89: blend = {1, 3, 0}; break;
                default: FailJumpTable(ctx, 0x155c53, t);
            }
        }
        CallThiscall(ctx, 0x155cb6, VirtualTarget(render, kRenderIndexedSlot), render, 0u, list, 64u, 0u, 3u, 0u, 2u,
                     blend.mode, blend.blend, blend.extra);
        CallThiscall(ctx, 0x155cc5, VirtualTarget(drawn, kTextureReleaseInfoSlot), drawn, info);
    }
    HostGuardLeave(ctx);
    FramePointerLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x155cd6, emitter_draw_quad_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x155cea, emitter_draw_quad_unwind_funclet);

// ---- the particle loop ----

namespace guest {
namespace {
// The frame, below ebp: the counter's holder, the default axes and the eye, the particle's
// axes and position, the motion and view vectors, a call's result, the trail's previous point
// and direction, the ghost's position, the path's start, step vector, direction, last point
// and the quad's centre, the texture draw information, the texture list, the identity frame's
// copy and the vertex stream record.
constexpr uint32_t kCounterHolder = 4, kU0 = 16, kV0 = 28, kN0 = 40, kEye = 52, kU = 64, kV = 76, kN = 88, kP = 100,
                   kD = 112, kR = 124, kS = 136, kResult = 148, kTrailDirection = 172, kGhost = 184,
                   kPathStart = 196, kPathStep = 208, kPathDirection = 220, kPathLast = 232, kPathCentre = 244,
                   kPathSegment = 256, kInfo = 420, kList = 436, kIdentityCopy = 484, kStream = 492,
                   kDrawLocals = 1452;
constexpr uint32_t kDrawArgView = 8, kDrawArgActor = 12;

// What one particle's appearance step gives the later steps.
struct Appearance {
    double s;           // the size factor (f32)
    uint32_t colour;    // bytes blue, green, red, alpha
    float rect1[4];     // ua, ub, va, vb
    float rect2[4];
};

// The per-call state: the emitter, the view, the frame, the cursors and the path state. The
// cursors and the path's counters (segment, placed, steps, done) are kept here, not in the
// guest frame where the game keeps them: nothing outside the routine reads them, and the
// path's vectors stay in the frame.
struct ParticleDraw {
    uint32_t actor, view, frame;
    uint32_t vertex_cursor, index_cursor;
    int32_t segment, placed, steps;
    bool path_done;
    const char* undrawable;   // why the draw is skipped this call, or null
};

uint32_t Local(const ParticleDraw& d, uint32_t offset) { return d.frame - offset; }
uint32_t NameText(uint32_t object) { return Read32(Read32(kNameEntries) + 4 * Read32(object + kNameIndex)) + 12; }

// A byte of a colour: the value truncated toward zero by crt_ftol, its low 8 bits.
uint32_t TruncByte(GuestContext* ctx, uint32_t ret, double v) { return CallFtol(ctx, ret, crt_ftol, v) & 0xFF; }
// The same after float_clamp to [0, 255] of the value passed as an f32.
uint32_t ClampTruncByte(GuestContext* ctx, uint32_t clamp_ret, uint32_t ftol_ret, double v) {
    CallCdecl(ctx, clamp_ret, float_clamp, F32Word(v), Read32(kZero), kByteTopBits);
    Call(ctx, ftol_ret, crt_ftol);
    return ctx->eax & 0xFF;
}
uint32_t ColourByte(uint32_t colour, uint32_t n) { return Shr<uint32_t>(colour, 8 * n) & 0xFF; }
uint32_t WithByte(uint32_t colour, uint32_t n, uint32_t byte) {
    return (colour & ~Shl<uint32_t>(0xFFu, 8 * n)) | Shl<uint32_t>(byte & 0xFF, 8 * n);
}
// Byte n of the colour replaced by the value's truncation, or by its clamped truncation.
void PutTruncByte(GuestContext* ctx, uint32_t ret, uint32_t& colour, uint32_t n, double v) {
    const uint32_t byte = TruncByte(ctx, ret, v);
    colour = WithByte(colour, n, byte);
}
void PutClampedByte(GuestContext* ctx, uint32_t clamp_ret, uint32_t ftol_ret, uint32_t& colour, uint32_t n, double v) {
    const uint32_t byte = ClampTruncByte(ctx, clamp_ret, ftol_ret, v);
    colour = WithByte(colour, n, byte);
}
// The grey of blend mode 2 with the alpha given.
uint32_t Grey(uint32_t alpha) { return 0x7F7F7F | alpha << 24; }

// The first key from 0 whose time is at least t (a key below t, or unordered with it, is
// passed); -1 when none.
int32_t FirstKeyAtOrAfter(GuestContext* ctx, uint32_t keys, uint32_t count, double t) {
    for (int32_t k = 0; k < S32(count); ++k) {
        if (Float(keys + kKeyBytes * k) >= t) return k;
        YieldCheck(ctx);
    }
    return -1;
}
// The ratio of t between the previous key's time and key k's: the unit when key k's time is zero.
double KeyRatio(uint32_t key, double t, double previous_time) {
    const double time = Float(key);
    if (time == Float(kZero)) return Float(kUnit);
    return (t - previous_time) / (time - previous_time);
}

// Rectangle of sub-image `f`: sub-images run down the v direction first.
void SubImage(int32_t f, uint32_t down, double du, double dv, float rect[4]) {
    const SignedDivision q = IdivNoOverflow(static_cast<uint32_t>(f), down);
    // tree-check f32-rounding-unstored: an f32 field of the rectangle in the particle's draw state
    rect[2] = Round32(S32(q.remainder) * dv);
    // tree-check f32-rounding-unstored: an f32 field of the rectangle in the particle's draw state
    rect[3] = Round32(rect[2] + dv);
    // tree-check f32-rounding-unstored: an f32 field of the rectangle in the particle's draw state
    rect[0] = Round32(S32(q.quotient) * du);
    // tree-check f32-rounding-unstored: an f32 field of the rectangle in the particle's draw state
    rect[1] = Round32(rect[0] + du);
}

// ---- appearance over the lifetime ----

constexpr uint32_t kOneBits = 0x3f800000;   // a plain 1.0 the description gives as a number

Appearance ParticleAppearance(GuestContext* ctx, ParticleDraw& d, uint32_t p) {
    const uint32_t a = d.actor;
    Appearance out{};
    out.colour = 0xFFFFFFFF;
    // The start values are plain numbers (s = 1.0, the rectangles 0, 1, 0, 1): the description
    // names K0 and K1 only for its compares, normalisations and the implicit first key.
    out.s = 1.0f;
    for (uint32_t k = 0; k < 4; ++k) out.rect1[k] = out.rect2[k] = (k & 1) != 0 ? 1.0f : 0.0f;
    const double age = Float(p + kAge), lifetime = Float(a + kLifetime), zero = Float(kZero), unit = Float(kUnit);
    const bool timeless = lifetime == zero;
    // tree-check f32-rounding-unstored: t, an f32 field of the particle's draw state
    const double t = timeless ? zero : Round32(age / lifetime);

    const uint32_t size_flags = Read32(a + kSizeCurveFlags);
    if ((size_flags & 1) != 0) {
        if ((size_flags & 2) != 0) {
            // tree-check f32-rounding-unstored: s, an f32 field of the particle's draw state
            out.s = Round32(unit / (unit + age));
        } else if (!timeless) {
            const uint32_t keys = Read32(a + kSizeKeys), count = Read32(a + kSizeKeyCount);
            const int32_t k = FirstKeyAtOrAfter(ctx, keys, count, t);
            if (k >= 0) {
                const uint32_t key = keys + kKeyBytes * k;
                const double previous_time = k == 0 ? zero : Float(key - kKeyBytes);
                const double previous_value = k == 0 ? unit : Float(key - kKeyBytes + 4);
                const double r = KeyRatio(key, t, previous_time);
                // tree-check f32-rounding-unstored: s, an f32 field of the particle's draw state
                out.s = Round32((Float(key + 4) - previous_value) * r + previous_value);
            } else if (S32(count) > 0) {
                out.s = Float(keys + kKeyBytes * (count - 1) + 4);
            }
        }
    }

    if ((Read8(a + kColourCurveOn) & 1) != 0 && !timeless) {
        const uint32_t keys = Read32(a + kColourKeys), count = Read32(a + kColourKeyCount);
        const int32_t k = FirstKeyAtOrAfter(ctx, keys, count, t);
        if (k >= 0) {
            const uint32_t key = keys + kKeyBytes * k;
            const double previous_time = k == 0 ? zero : Float(key - kKeyBytes);
            const uint32_t previous = k == 0 ? 0xFFFFFFFF : Read32(key - kKeyBytes + 4), target = Read32(key + 4);
            const double r = KeyRatio(key, t, previous_time);
            // previous + (key - previous) x r, the difference a signed integer; red, green, blue.
            const auto between = [&](uint32_t n) {
                return ColourByte(previous, n) + S32(ColourByte(target, n) - ColourByte(previous, n)) * r;
            };
            PutTruncByte(ctx, 0x156204, out.colour, 2, between(2));
            PutTruncByte(ctx, 0x15622b, out.colour, 1, between(1));
            PutTruncByte(ctx, 0x156252, out.colour, 0, between(0));
            out.colour = WithByte(out.colour, 3, 255);
        } else if (S32(count) > 0) {
            out.colour = Read32(keys + kKeyBytes * (count - 1) + 4);
        }
    }

    // Fade-out past T1, else fade-in before T2 (which takes the fade-out form while the
    // fade-out is on and the age is past T1).
    const double fade_out_start = Float(a + kFadeOutStart), fade_in_length = Float(a + kFadeInLength);
    const bool fade_out_on = (Read32(a + kFadeOutOn) & 1) != 0;
    uint32_t fade_colour = 0;
    double r = 0;
    if (fade_out_on && age > fade_out_start && lifetime != fade_out_start) {
        r = (age - fade_out_start) / (lifetime - fade_out_start);
        fade_colour = a + kFadeOutColour;
    } else if ((Read8(a + kFadeInOn) & 1) != 0 && age < fade_in_length && fade_in_length != zero) {
        if (fade_out_on && age > fade_out_start) {
            // Here the lifetime equals T1: r is infinite, in f32 as in double, so no input
            // shows that it is not rounded.
            r = (age - fade_out_start) / (lifetime - fade_out_start);
            fade_colour = a + kFadeOutColour;
        } else {
            r = (fade_in_length - age) / fade_in_length;
            fade_colour = a + kFadeInColour;
        }
    }
    const bool grey = Read8(a + kBlendMode) == 2;
    if (fade_colour != 0) {
        const double f = r * Float(kColourScale);
        const double fr = Float(fade_colour), fg = Float(fade_colour + 4), fb = Float(fade_colour + 8),
                     fa = Float(fade_colour + 12);
        if (grey) {
            const uint32_t alpha = TruncByte(ctx, 0x156391, Float(kColourScale) - fa * f);
            out.colour = Grey(alpha);
        } else {
            uint32_t& c = out.colour;
            PutClampedByte(ctx, 0x1563c9, 0x1563d0, c, 3, ColourByte(c, 3) - fa * f);
            PutClampedByte(ctx, 0x156406, 0x15640d, c, 0, ColourByte(c, 0) - fb * f);
            PutClampedByte(ctx, 0x156443, 0x15644a, c, 1, ColourByte(c, 1) - fg * f);
            PutClampedByte(ctx, 0x156480, 0x156487, c, 2, ColourByte(c, 2) - fr * f);
        }
    }

    const uint32_t across = Read32(a + kImagesAcross), down = Read32(a + kImagesDown);
    if (across != 0 && down != 0 && !timeless) {
        const uint32_t images = across * down;
        const double du = unit / S32(across), dv = unit / S32(down);
        const bool timed = (Read8(a + kTimedImages) & 1) != 0;
        const uint32_t table = Read32(a + kImageTable), entries = Read32(a + kImageTableCount);
        int32_t f = 0;
        if (timed) {
            int32_t j = 0;
            while (j < S32(entries) && !(t <= Float(table + 4 * static_cast<uint32_t>(j)))) {
                ++j;
                YieldCheck(ctx);
            }
            if (j >= S32(entries)) j = S32(entries);
            if (images == 0) {
                // A count that wraps to 0 has no remainder: the full texture, and no draw.
                d.undrawable = "a sub-image count of 0";
                return out;
            }
            f = S32(IdivNoOverflow(static_cast<uint32_t>(j), images).remainder);
        } else {
            f = S32(x87_round_to_int32(ctx, t * S32(images) - Float(kImageOffset)));
        }
        SubImage(f, down, du, dv, out.rect1);
        if ((Read8(a + kBlendImages) & 1) != 0) {
            const uint32_t g = static_cast<uint32_t>(f) + 1;
            if (g == images) {
                for (float& v : out.rect2) v = 1.0f;   // (1, 1, 1, 1): plain numbers
            } else {
                SubImage(S32(g), down, du, dv, out.rect2);
            }
            double w;
            if (timed) {
                const double t0 = g == 1 ? zero : Float(table + 4 * (g - 2)), t1 = Float(table + 4 * (g - 1));
                w = (t - t0) / (t1 - t0);
            } else {
                // tree-check f32-rounding-unstored: x = t x N, taken as an f32
                const double x = Round32(t * S32(images));
                w = x - S32(x87_round_to_int32(ctx, x - Float(kImageOffset)));
            }
            if (grey) {
                const uint32_t alpha = TruncByte(ctx, 0x1566e2, w * Float(kColourScale));
                out.colour = Grey(alpha);
            } else {
                PutTruncByte(ctx, 0x156706, out.colour, 3, ColourByte(out.colour, 3) * w);
            }
        }
    }
    return out;
}

// ---- orientation, size, spin and position ----

void Normalise(GuestContext* ctx, uint32_t ret, uint32_t v) { CallThiscall(ctx, ret, vector3_safe_normal, v); }
// dest = a × b through vector3_cross (into the frame's result), copied from the address it returns.
void Cross(GuestContext* ctx, uint32_t ret, const ParticleDraw& d, uint32_t dest, uint32_t a, uint32_t b) {
    CallThiscall(ctx, ret, vector3_cross, a, Local(d, kResult), b);
    CopyWords(dest, ctx->eax, 3);
}

void ParticleOrientation(GuestContext* ctx, const ParticleDraw& d, uint32_t p, double s) {
    const uint32_t a = d.actor;
    const uint32_t u = Local(d, kU), v = Local(d, kV), n = Local(d, kN), dm = Local(d, kD), rv = Local(d, kR),
                   eye = Local(d, kEye);
    const uint32_t modes = Read32(a + kOrientation), spin = Read32(a + kSpinFlags);
    CopyWords(n, Local(d, kN0), 3);
    if ((modes & kAlongMotion) != 0) {
        // D and R have no width in the description: the in-line cross product takes them
        // unrounded; U = D is stored.
        double dd[3], rr[3];
        for (uint32_t k = 0; k < 3; ++k) {
            dd[k] = static_cast<double>(Float(p + kPosition + 4 * k)) - Float(p + kPrevious + 4 * k);
            rr[k] = static_cast<double>(Float(p + kPosition + 4 * k)) - Float(eye + 4 * k);
        }
        Store3(u, dd[0], dd[1], dd[2]);
        Store3(v, dd[1] * rr[2] - dd[2] * rr[1], dd[2] * rr[0] - dd[0] * rr[2], dd[0] * rr[1] - dd[1] * rr[0]);
        Normalise(ctx, 0x15680c, v);
        Normalise(ctx, 0x156815, u);
        if ((spin & kTimedSpin) != 0) Cross(ctx, 0x15682d, d, n, u, v);
    } else if ((modes & kAlongMotionSwapped) != 0) {
        Difference(dm, p + kPosition, p + kPrevious);
        CopyWords(v, dm, 3);
        Difference(rv, p + kPosition, eye);
        Cross(ctx, 0x1568b0, d, u, dm, rv);
        Normalise(ctx, 0x1568bb, v);
        Normalise(ctx, 0x1568c4, u);
        if ((spin & kTimedSpin) != 0) Cross(ctx, 0x1568dc, d, n, u, v);
    } else if ((modes & kMotionNormal) != 0) {
        Difference(dm, p + kPosition, p + kPrevious);
        CopyWords(n, dm, 3);
        Difference(rv, p + kPosition, eye);
        Cross(ctx, 0x156950, d, u, dm, rv);
        Normalise(ctx, 0x15695b, n);
        Normalise(ctx, 0x156964, u);
        Cross(ctx, 0x15697c, d, v, n, u);
    } else if ((modes & kWorldAxes) != 0) {
        // U = (1, 0, 0), V = (0, 1, 0), N = (0, 0, 1): plain numbers.
        SetWords3(u, kOneBits, 0, 0);
        SetWords3(v, 0, kOneBits, 0);
        SetWords3(n, 0, 0, kOneBits);
    } else {
        CopyWords(u, Local(d, kU0), 3);
        CopyWords(v, Local(d, kV0), 3);
    }

    ScaleBy(u, s * Float(p + kSizeU));
    ScaleBy(v, s * Float(p + kSizeV));
    Store3(p + kDrawnSize, s * Float(p + kSizeV), s * Float(p + kSizeU), s * Float(p + kSizeThird));

    double turn = 0;
    bool spinning = true;
    if ((spin & kTimedSpin) != 0) {
        turn = (Float(kSpinAgeOffset) + Float(p + kAge)) * Float(p + kSpin);
    } else if ((spin & kFixedSpin) != 0) {
        turn = Float(p + kSpin);
    } else {
        spinning = false;
    }
    if (spinning) {
        uint32_t angle;
        if (Float(p + kSpin) < Float(kZero)) {
            angle = 0xFFFF - (x87_round_to_int32(ctx, -turn) & 0xFFFF);
        } else {
            angle = x87_round_to_int32(ctx, turn) & 0xFFFF;
        }
        Turn(ctx, 0x156aa9, u, Local(d, kResult), angle, n);
        Turn(ctx, 0x156ac8, v, Local(d, kResult), angle, n);
    }

    const uint32_t at = Local(d, kP);
    CopyWords(at, p + kPosition, 3);
    if ((Read32(a + kFlags448) & kAlongLine) != 0) {
        const uint32_t start = a + kLineStart, end = a + kLineEnd;
        const double place = Float(p + kSizeThird);
        for (uint32_t k = 0; k < 12; k += 4) {
            WriteF32(at + k, Round32((Float(at + k) + Float(start + k)) + (Float(end + k) - Float(start + k)) * place));
        }
    } else if ((modes & kRelativePositions) != 0) {
        AddTo(at, a + kLocation);
    }
}

// ---- geometry by draw style ----

void WriteIndex(ParticleDraw& d, uint32_t index) {
    Write16(d.index_cursor, index);
    d.index_cursor += 2;
}
// Two triangles from a base b: b, b + 1, b + 2 and b + 2, b + 1, b + 3.
constexpr uint32_t kQuadCorners[6] = {0, 1, 2, 2, 1, 3};
// Two triangles of a ribbon from a base b: b, b + 1, b + 2 and b + 1, b + 3, b + 2.
constexpr uint32_t kRibbonCorners[6] = {0, 1, 2, 1, 3, 2};
void WriteQuadIndices(ParticleDraw& d, uint32_t b) {
    for (uint32_t k : kQuadCorners) WriteIndex(d, b + k);
}
// The quad around `centre`: (C - U) - V, (C - U) + V, (C + U) - V, (C + U) + V, with rectangle
// 1, and rectangle 2 when given.
void WriteQuad(ParticleDraw& d, uint32_t centre, uint32_t colour, const float rect1[4], const float* rect2) {
    const uint32_t u = Local(d, kU), v = Local(d, kV);
    for (uint32_t k = 0; k < 4; ++k) {
        const double su = k < 2 ? -1.0 : 1.0, sv = (k & 1) != 0 ? 1.0 : -1.0;
        const uint32_t at = d.vertex_cursor;
        Store3(at, (Float(centre) + su * Float(u)) + sv * Float(v),
               (Float(centre + 4) + su * Float(u + 4)) + sv * Float(v + 4),
               (Float(centre + 8) + su * Float(u + 8)) + sv * Float(v + 8));
        Write32(at + kPvColour, colour);
        WriteF32(at + kPvU, rect1[(k & 1) != 0 ? 1 : 0]);
        WriteF32(at + kPvV, rect1[k < 2 ? 3 : 2]);
        if (rect2 != nullptr) {
            WriteF32(at + kPvU2, rect2[(k & 1) != 0 ? 1 : 0]);
            WriteF32(at + kPvV2, rect2[k < 2 ? 3 : 2]);
        }
        d.vertex_cursor += kParticleVertexBytes;
    }
}
// A vertex of position, colour and (u, v) given as words.
void WriteVertex(ParticleDraw& d, uint32_t position, uint32_t colour, uint32_t u_word, uint32_t v_word) {
    CopyWords(d.vertex_cursor, position, 3);
    Write32(d.vertex_cursor + kPvColour, colour);
    Write32(d.vertex_cursor + kPvU, u_word);
    Write32(d.vertex_cursor + kPvV, v_word);
    d.vertex_cursor += kParticleVertexBytes;
}

// Style 2: the ribbons along the particle's trail points, one per sheet, sheet m turned by
// m × (0x8000 / n) about the trail's direction at each point.
void TrailRibbons(GuestContext* ctx, ParticleDraw& d, uint32_t i, uint32_t p, const Appearance& look) {
    const uint32_t a = d.actor;
    const uint32_t sv = Local(d, kS), dn = Local(d, kTrailDirection), eye = Local(d, kEye);
    const double h = (look.s - Float(kUnit)) * Float(p + kSizeThird);
    const bool relative = (Read32(a + kOrientation) & kRelativePositions) != 0;
    const double ox = relative ? Float(a + kLocation) : 0.0, oy = relative ? Float(a + kLocation + 4) : 0.0,
                 oz = relative ? Float(a + kLocation + 8) : 0.0;   // else (0, 0, 0)
    const uint32_t points = Read32(a + kTrailPointsEach);
    const uint32_t trail = Read32(a + kTrailPoints) + kTrailPointBytes * (points * i);
    const uint32_t pieces = Read8(a + kTrailPieces);
    const double width = Float(p + kSizeV) * Float(p + kSizeU) * look.s;
    for (uint32_t m = 0; S32(m) < S32(Read32(a + kSheetsEach)); ++m) {
        // Q, D and R have no width in the description: they stay unrounded (host doubles
        // across the calls); S, handed to the helpers, is stored.
        double q[3];
        for (uint32_t k = 0; k < 3; ++k)
            q[k] = 2.0 * Float(trail + 4 * k) - Float(trail + kTrailPointBytes + 4 * k);
        const double o[3] = {ox, oy, oz};
        for (uint32_t j = 0; S32(j) < S32(points); ++j) {
            const uint32_t point = trail + kTrailPointBytes * j;
            double dd[3], rr[3];
            for (uint32_t k = 0; k < 3; ++k) {
                dd[k] = Float(point + 4 * k) - q[k];
                rr[k] = (q[k] + o[k]) - Float(eye + 4 * k);
            }
            Store3(sv, dd[1] * rr[2] - dd[2] * rr[1], dd[2] * rr[0] - dd[0] * rr[2], dd[0] * rr[1] - dd[1] * rr[0]);
            Normalise(ctx, 0x15735a, sv);
            if (m != 0) {
                if (pieces == 0) {
                    // No divisor for the turn: the sheet stays unturned and the emitter is not drawn.
                    d.undrawable = "a trail sheet turn divided by a piece count of 0";
                } else {
                    Store3(dn, dd[0], dd[1], dd[2]);   // Dn = D, stored for the normalisation
                    Normalise(ctx, 0x1573a1, dn);
                    Turn(ctx, 0x1573c2, sv, Local(d, kResult), (0x8000 / pieces) * m, dn);
                }
            }
            ScaleBy(sv, width);
            // u reaches only the two f32 stores below, each one rounding of it: no input shows
            // that it is not rounded before.
            const double u = Float(a + kTrailUScale) * Float(point + kTrailDistance);
            for (uint32_t side = 0; side < 2; ++side) {
                const double k = side == 0 ? 1.0 : -1.0;
                const uint32_t at = d.vertex_cursor;
                // tree-check f32-store-reloaded: S is the vector the helpers take by address ("normalise S with `vector3_safe_normal`"), then "S = S × (p.+36 × p.+40 × s)" and "Vertex A: T[j].position + O + S"
                Store3(at, (Float(point) + ox) + k * Float(sv), (Float(point + 4) + oy) + k * Float(sv + 4),
                       ((Float(point + 8) + oz) + k * Float(sv + 8)) + h);
                Write32(at + kPvColour, look.colour);
                WriteF32(at + kPvU, Round32(u));
                Write32(at + kPvV, side == 0 ? 0 : Read32(a + kTrailEdgeV));   // v = 0.0 on side A
                d.vertex_cursor += kParticleVertexBytes;
            }
            for (uint32_t k = 0; k < 3; ++k) q[k] = Float(point + 4 * k);
            YieldCheck(ctx);
        }
        const uint32_t first = Mul16(points, m), base = Mul16(Read32(a + kVerticesEach), i);
        for (uint32_t j = 0; S32(j) < S32(points - 1); ++j) {
            const uint32_t b = 2 * (first + j) + base;
            for (uint32_t k : kRibbonCorners) WriteIndex(d, b + k);
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
}

// Style 4: a row of ghost quads at the particle's earlier ages, fading towards the floor.
void GhostQuads(GuestContext* ctx, ParticleDraw& d, uint32_t i, uint32_t p, const Appearance& look) {
    const uint32_t a = d.actor, ghost = Local(d, kGhost);
    const uint32_t ghosts = Read32(a + kGhostsEach);
    for (uint32_t k = 0; S32(k) < S32(ghosts); ++k) {
        // a is rounded where it is pushed. Against the f32 zero the rounding keeps the compare's
        // outcome or gives the zero itself, which the clamp gives too: no input shows that it
        // is not rounded before.
        double age = Float(p + kAge) - Float(a + kStyleSpacing) * S32(k);
        if (age < Float(kZero)) age = 0.0;   // "a = 0": a plain zero
        CallThiscall(ctx, 0x1577b6, VirtualTarget(a, kPositionAtAgeSlot), a, ghost, F32Word(age), i);
        if ((Read32(a + kOrientation) & kRelativePositions) != 0) AddTo(ghost, a + kLocation);
        double w = Float(kUnit);   // one ghost (inside the loop the count is positive)
        if (ghosts != 1) {
            const double floor = S32(Read32(a + kGhostFloor));
            w = (Float(kUnit) - floor) * (Float(kUnit) - S32(k) / static_cast<double>(S32(ghosts - 1))) + floor;
        }
        uint32_t colour = look.colour;
        PutTruncByte(ctx, 0x1577f8, colour, 0, ColourByte(colour, 0) * w);
        PutTruncByte(ctx, 0x157810, colour, 1, ColourByte(colour, 1) * w);
        PutTruncByte(ctx, 0x157828, colour, 2, ColourByte(colour, 2) * w);
        WriteQuad(d, ghost, colour, look.rect1, nullptr);
        WriteQuadIndices(d, 4 * k + Mul16(Read32(a + kVerticesEach), i));
        YieldCheck(ctx);
    }
}

// Style 5: the particles placed one spacing apart along the emitter's path, segment by
// segment; the particle at which the path runs out is drawn at the last point with colour 0,
// the later ones there with their own colour.
void PathQuad(GuestContext* ctx, ParticleDraw& d, uint32_t i, uint32_t p, Appearance& look) {
    const uint32_t a = d.actor;
    const uint32_t start = Local(d, kPathStart), step = Local(d, kPathStep), direction = Local(d, kPathDirection),
                   last = Local(d, kPathLast), centre = Local(d, kPathCentre), segment = Local(d, kPathSegment);
    const uint32_t count = Read32(a + kPathPointCount), points = Read32(a + kTrailPoints);
    if (i != 0 && S32(i) < d.placed && !d.path_done) {
        Store3(centre, Float(start) + Float(step) * d.steps, Float(start + 4) + Float(step + 4) * d.steps,
               Float(start + 8) + Float(step + 8) * d.steps);
        CopyWords(last, centre, 3);
        goto placed;
    }
    if (!d.path_done) {
        d.segment = S32(static_cast<uint32_t>(d.segment) + 1);
        if (d.segment <= S32(count - 2)) {
            const uint32_t from = points + kTrailPointBytes * static_cast<uint32_t>(d.segment);
            CopyWords(start, from, 3);
            Difference(segment, from + kTrailPointBytes, start);
            CallThiscall(ctx, 0x157a3c, vector3_length, segment);
            const double length = FpuPop(ctx);
            FpuPush(ctx, (length / Float(a + kPathSpacing) + d.placed) + ReadF64(kPathRounding));
            Call(ctx, 0x157a6e, crt_ftol);
            d.placed = S32(ctx->eax);
            if (d.placed > S32(Read32(a + kParticleCount))) {
                CallCdecl(ctx, 0x157aae, output_device_logf, Read32(kLogDevice), kPathWarningFormat, NameText(a),
                          static_cast<uint32_t>(d.placed));
            }
            CallThiscall(ctx, 0x157ac4, vector3_length_normalize, segment, Local(d, kResult));
            CopyWords(direction, ctx->eax, 3);
            Store3(step, Float(direction) * Float(a + kPathSpacing), Float(direction + 4) * Float(a + kPathSpacing),
                   Float(direction + 8) * Float(a + kPathSpacing));
            d.steps = 0;
            CopyWords(centre, start, 3);
            CopyWords(last, centre, 3);
            goto placed;
        }
        look.colour = 0;
        d.path_done = true;
    }
    CopyWords(centre, last, 3);
placed:
    if ((Read32(a + kOrientation) & kRelativePositions) != 0) {
        CallThiscall(ctx, 0x157b95, vector3_add_assign, centre, Local(d, kResult), a + kLocation);
    }
    const uint32_t modes = Read32(a + kOrientation);
    if ((modes & (kAlongMotion | kAlongMotionSwapped)) != 0) {
        const uint32_t u = Local(d, kU), v = Local(d, kV), rv = Local(d, kR);
        // tree-check f32-store-reloaded: "Lp = C", "C = C + the actor's location (`vector3_add_assign`)": C is the f32[3] the helper takes as this; then "R = C − E"
        Difference(rv, centre, Local(d, kEye));
        if ((modes & kAlongMotion) != 0) {
            CopyWords(u, direction, 3);
            Cross(ctx, 0x157c1d, d, v, direction, rv);
        } else {
            CopyWords(v, direction, 3);
            Cross(ctx, 0x157c5f, d, u, direction, rv);
        }
        Normalise(ctx, 0x157c6a, v);
        Normalise(ctx, 0x157c73, u);
        CallThiscall(ctx, 0x157c98, vector3_mul_scalar_assign, u, Local(d, kResult),
                     F32Word(Float(p + kSizeU) * look.s));
        CallThiscall(ctx, 0x157cbb, vector3_mul_scalar_assign, v, Local(d, kResult),
                     F32Word(Float(p + kSizeV) * look.s));
    }
    d.steps = S32(static_cast<uint32_t>(d.steps) + 1);
    WriteQuad(d, centre, look.colour, look.rect1, nullptr);
    WriteQuadIndices(d, 4 * i);
}

void ParticleGeometry(GuestContext* ctx, ParticleDraw& d, uint32_t i, uint32_t p, Appearance& look) {
    const uint32_t a = d.actor, at = Local(d, kP);
    switch (Read8(a + kDrawStyle)) {
        case 0: {
            const double offset = Float(a + kStyleSpacing);
            if (offset != Float(kZero)) {
                const uint32_t n = Local(d, kN);
                Store3(at, Float(at) + Float(n) * offset, Float(at + 4) + Float(n + 4) * offset,
                       Float(at + 8) + Float(n + 8) * offset);
            }
            // tree-check f32-store-reloaded: "Outputs (in `ParticleDrawState`): U, V, N (f32[3] each) and P (f32[3])"; "P = P + N × (+1748). Write the quad around P"
            WriteQuad(d, at, look.colour, look.rect1, look.rect2);
            WriteQuadIndices(d, 4 * i);
            break;
        }
        case 1:
            WriteVertex(d, p + kPrevious, look.colour, 0, 0);            // (u, v) = (0, 0)
            WriteVertex(d, p + kPosition, look.colour, kOneBits, 0);     // (1, 0)
            WriteIndex(d, 2 * i);
            WriteIndex(d, 2 * i + 1);
            break;
        case 2: TrailRibbons(ctx, d, i, p, look); break;
        case 4: GhostQuads(ctx, d, i, p, look); break;
        case 5: PathQuad(ctx, d, i, p, look); break;
        case 6:
            CopyWords(d.vertex_cursor, at, 3);
            Write32(d.vertex_cursor + kPvColour, look.colour);
            Write32(d.vertex_cursor + kPvU, kPointUBits);
            d.vertex_cursor += kParticleVertexBytes;
            WriteIndex(d, i);
            break;
        default: break;   // style 3 and above 6 draw nothing
    }
}

// The primitive type of each style: the line style draws a line list, the point style a
// point list, every other style an indexed triangle list. The game holds this in its table at
// 0x158200 behind a jump whose case addresses are not known, so the mapping is built here.
uint32_t PrimitiveType(uint32_t style) { return style == 1 ? 3 : style == 6 ? 4 : 0; }
// The blend settings of modes 0 to 4, in the order of the quad's case bodies; the game's
// table at 0x15821c is likewise behind a jump whose case addresses are not known.
constexpr Blend kParticleBlends[5] = {{1, 0, 0}, {4, 5, 0}, {1, 5, 0}, {8, 2, 8}, {1, 3, 0}};

// Step 14's counter closing, in line: + (time-stamp counter - 34), or - 34 with the flag clear.
void StopCounterInline(GuestContext* ctx, uint32_t counter) {
    const uint32_t reading = Read32(kStatisticsFlag) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
    Write32(counter, Read32(counter) + reading - 34);
}

void DrawQuad(GuestContext* ctx, uint32_t ret, uint32_t actor, uint32_t view) {
    ctx->ecx = actor;
    Push(ctx, view);
    Call(ctx, ret, emitter_draw_quad);
    ctx->esp += 4;
}

// Steps 11 and 12: the revision counts, then the draw of every particle at once (one draw
// per trail piece).
void Submit(GuestContext* ctx, ParticleDraw& d) {
    const uint32_t a = d.actor, view = d.view;
    const uint32_t vertex_buffer = Read32(a + kVertexBuffer), index_buffer = Read32(a + kIndexBuffer);
    Write32(vertex_buffer + kRevision, Read32(vertex_buffer + kRevision) + 1);
    Write32(index_buffer + kRevision, Read32(index_buffer + kRevision) + 1);
    if (S32(Read32(a + kParticleCount)) <= 0) return;

    const uint32_t viewport = Read32(view + kViewViewport), render = Read32(viewport + kViewportRender);
    const uint32_t word_a = Read32(viewport + kViewportTextureWordA), word_b = Read32(viewport + kViewportTextureWordB);
    CallThiscall(ctx, 0x157ee9, texture_select_and_redirect, Read32(a + kTexture), word_a, word_b);
    const uint32_t texture = ctx->eax;
    const uint32_t info = Local(d, kInfo), list = Local(d, kList), stream = Local(d, kStream);
    CallThiscall(ctx, 0x157f11, VirtualTarget(texture, kTextureFillInfoSlot), texture, info, word_a, word_b,
                 0xFFFFFFFFu, render);
    SetWords3(list, info, (Read8(a + kBlendImages) & 1) != 0 ? info : 0, 0);
    Write32(list + 12, 0);
    const uint32_t style = Read8(a + kDrawStyle);
    const uint32_t primitive = PrimitiveType(style);
    Write32(stream, vertex_buffer);
    Write32(stream + 4, 0);
    CallThiscall(ctx, 0x157fb5, VirtualTarget(render, kRenderBindStreamSlot), render, stream);
    CallThiscall(ctx, 0x157fc4, VirtualTarget(render, kRenderBindIndicesSlot), render, index_buffer);
    const uint32_t mode = Read8(a + kBlendMode);
    const Blend blend = mode <= 4 ? kParticleBlends[mode] : kDefaultBlend;
    CopyWords(Local(d, kIdentityCopy), kIdentityFrame, kFrameBytes / 4);
    CallThiscall(ctx, 0x15806d, VirtualTarget(render, kRenderSetFrameSlot), render, view, Local(d, kIdentityCopy));

    const uint32_t n = Read32(a + kParticleCount);
    const uint32_t vertices = Mul16(Read32(a + kVerticesEach), n);
    const uint32_t pieces = Read8(a + kTrailPieces), sheets = Read32(a + kSheetsEach);
    if (d.undrawable != nullptr) {
        LogLine("particle emitter 0x%08x: %s; its particles are not drawn", a, d.undrawable);
    } else if (style == 2 && pieces != 0) {
        if (sheets == 0) {
            // The pieces' sizes divide by the sheet count: without one the trail draws are skipped.
            LogLine("particle emitter 0x%08x: trail draws divided by a sheet count of 0; not drawn", a);
        } else {
            const uint32_t piece_indices = IdivNoOverflow(n * Read32(a + kIndicesEach), sheets).quotient;
            const uint32_t piece_primitives = IdivNoOverflow(n * Read32(a + kPrimitivesEach), sheets).quotient;
            for (uint32_t k = 0; k < pieces; ++k) {
                CallThiscall(ctx, 0x1580ff, VirtualTarget(render, kRenderIndexedSlot), render, primitive, list, 0x140u,
                             0u, vertices, piece_indices * k, piece_primitives, blend.mode, blend.blend, blend.extra);
                YieldCheck(ctx);
            }
        }
    } else {
        CallThiscall(ctx, 0x158151, VirtualTarget(render, kRenderIndexedSlot), render, primitive, list,
                     style == 6 ? 0x8000140u : 0x140u, 0u, vertices, 0u, Read32(a + kPrimitivesEach) * n, blend.mode,
                     blend.blend, blend.extra);
    }
    CallThiscall(ctx, 0x15816a, VirtualTarget(texture, kTextureReleaseInfoSlot), texture, info);
}
}  // namespace
}  // namespace guest

// this-call (view, emitter), ret 8; this is not read. Draws the emitter's particles for the
// view, its own quad before or after them, timed by the level's cycle counter.
GUEST_FUNCTION(0x155d20, particle_emitter_draw) {
    FramePointerEnter(ctx, kDrawLocals);
    HostGuardEnter(ctx, kDrawName);
    const uint32_t fr = ctx->ebp, view = Read32(fr + kDrawArgView), a = Read32(fr + kDrawArgActor);
    const uint32_t counter = Read32(a + kLevel) + kLevelDrawCycles;
    const uint32_t opening = Read32(kStatisticsFlag) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
    Write32(counter, Read32(counter) - opening);
    Write32(fr - kCounterHolder, counter);
    Write8(a + kDrawFlags, Read8(a + kDrawFlags) & 0xFD);
    if ((Read8(a + kSkipDrawing) & 1) != 0) {
        StopCounterInline(ctx, counter);
        HostGuardLeave(ctx);
        FramePointerLeave(ctx);
        return Ret(ctx, 8);
    }
    if ((Read8(a + kDrawFlags) & 1) != 0) {
        if ((Read8(a + kDrawsItself) & 1) != 0) {
            CallThiscall(ctx, 0x155dbf, VirtualTarget(a, kDrawItselfSlot), a, view);
        } else if (Read32(a + kTexture) != 0 && Read32(a + kVertexBuffer) != 0 && Read32(a + kIndexBuffer) != 0) {
            if (Read32(a + kQuadTexture) != 0 && (Read8(a + kQuadFirst) & 1) != 0) DrawQuad(ctx, 0x155df0, a, view);

            ParticleDraw d{a, view, fr, 0, 0, -1, 0, 0, false, nullptr};
            const uint32_t u0 = Local(d, kU0), v0 = Local(d, kV0), n0 = Local(d, kN0), eye = Local(d, kEye);
            const uint32_t y_axis = view + kViewCoords + 24;
            Store3(u0, -Float(y_axis), -Float(y_axis + 4), -Float(y_axis + 8));
            CopyWords(eye, view + kViewCoords, 3);
            CopyWords(v0, view + kViewCoords + 12, 3);
            CopyWords(n0, view + kViewCoords + 36, 3);
            Normalise(ctx, 0x155e6d, u0);
            Normalise(ctx, 0x155e77, v0);
            Normalise(ctx, 0x155e81, n0);

            d.vertex_cursor = Read32(Read32(a + kVertexBuffer) + kVertexStorage);
            d.index_cursor = Read32(Read32(a + kIndexBuffer) + kIndexStorage);
            // The path's direction and last point start as zero words.
            SetWords3(Local(d, kPathDirection), 0, 0, 0);
            SetWords3(Local(d, kPathLast), 0, 0, 0);
            for (uint32_t i = 0; S32(i) < S32(Read32(a + kParticleCount)); ++i) {
                const uint32_t p = Read32(a + kParticles) + kParticleBytes * i;
                Appearance look = ParticleAppearance(ctx, d, p);
                ParticleOrientation(ctx, d, p, look.s);
                // tree-check f32-store-reloaded: "Outputs (in `ParticleDrawState`): U, V, N (f32[3] each) and P (f32[3])", which the geometry step reads
                ParticleGeometry(ctx, d, i, p, look);
                YieldCheck(ctx);
            }
            Submit(ctx, d);
            if (Read32(a + kQuadTexture) != 0 && (Read8(a + kQuadFirst) & 1) == 0) DrawQuad(ctx, 0x15818a, a, view);
        }
    }
    CallThiscall(ctx, 0x1581a2, cycle_counter_stop, fr - kCounterHolder);
    HostGuardLeave(ctx);
    FramePointerLeave(ctx);
    return Ret(ctx, 8);
}
// Begins inside an instruction of the ghost quads' index writes; nothing calls it.
GUEST_UNTRANSLATED_ENTRY(0x1578e5, particle_emitter_draw_1578e5);
GUEST_UNTRANSLATED_ENTRY(0x1581c6, particle_emitter_draw_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x1581e3, particle_emitter_draw_unwind_funclet);
