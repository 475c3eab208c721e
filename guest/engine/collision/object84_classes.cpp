// The first source file of the serialisable bases: the abstract class object84_b (its
// class boilerplate, constructor, serialisation, the release of its actor and the offer of
// a request along the handlers around that actor), the link of object84_c, and object84_c's
// serialisation, box queries and the point and line checks against an actor's collision
// cylinder (the plain one and the one whose top follows an attached frame record).
// No return addresses are given here: each call pushes one chosen inside its routine, after
// the instructions that would come before it. The guarded routines' frames and funclet
// slots are chosen too (object84_classes.h); their frame handlers are the file's own.
// The cylinder checks keep their sizes, top, bottom, times, A, B, C, dx, dy and s as f32
// (host floats here) and combine them in double, as the guest's x87 code does; what they
// do not keep (a difference such as L.z - P.z, the square root, 0.5 / A) stays double.
#include "guest/engine/collision/object84_classes.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x1bda0, vector3_scalar_mul);
GUEST_EXTERN(0x1bdd0, vector3_add);
GUEST_EXTERN(0x1be00, vector3_sub);
GUEST_EXTERN(0x1be80, vector3_add_assign);
GUEST_EXTERN(0x1c370, vector3_transform_point_by_coords48_assign);
GUEST_EXTERN(0x1c7b0, coords48_rotated_copy);
GUEST_EXTERN(0x21e60, float_clamp);
GUEST_EXTERN(0x21ea0, float_min);
GUEST_EXTERN(0x21ec0, float_max);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x3b650, object_destroy_base);  // the root version of the release method
GUEST_EXTERN(0x51f50, coords48_subtract_vector);
GUEST_EXTERN(0x520a0, coords48_transform_copy);
GUEST_EXTERN(0x57c50, vector3_safe_normal);
GUEST_EXTERN(0x62a70, archive_serialize_box);
GUEST_EXTERN(0x67010, actor_get_collision_extent);
GUEST_EXTERN(0xae2c0, archive_serialize_sphere);

using namespace guest::serialisable_bases;

namespace guest {
namespace {
constexpr ClassRef kObject84BClass{0x448c1c, 0xe2ba0, 0xe2c60, 0, kGamePackageText};
constexpr ClassRow kObject84BRow{kObject84BClass, kRootClass, kRootClass, 84, 13, 0x250642, 0x119a0,
                                 kNoStaticConstructor, 0x1a284b, 0x250614, 68};

// object84_b: its two interface parts (each vtable first the interface's own, then
// object84_b's) and the actor it serves.
constexpr uint32_t kVtable = 0x245488;
constexpr uint32_t kFirstPart = 40, kFirstPartOwnVtable = 0x229610, kFirstPartVtable = 0x245480;
constexpr uint32_t kSecondPart = 44, kSecondPartOwnVtable = 0x237ad4, kSecondPartVtable = 0x24547c;
constexpr uint32_t kActor = 48;
constexpr uint32_t kPartActor = kActor - kSecondPart;  // the actor as the second part sees it

// The engine loop's running flag.
constexpr uint32_t kEngineLoopRunning = 0x2c5144;

// Actor fields the release and the route use, and the handlers' virtual slots.
constexpr uint32_t kActorWorld = 504, kActorLevel = 508, kActorChain = 532, kActorField2480 = 2480,
                   kActorHandler2576 = 2576;
constexpr uint32_t kWorldHandler = 1724;
constexpr uint32_t kLevelEngine = 56, kEngineFirstPart = 40;
constexpr uint32_t kLevelReleaseSlot = 152 / 4, kLevelOfferSlot = 120 / 4, kHandlerOfferSlot = 76 / 4,
                   kPartOfferSlot = 0;

// The float constant of the box queries, 1.0 in the image.
constexpr uint32_t kBoxMargin = 0x22f1d4;

// this-call (result box, actor[, a word not read]): with an actor, the box around its
// collision cylinder grown by the margin; without one, the object's own box, copied as
// seven words. eax = the result. Where the sums round is not given: the extent (radius
// and height plus the margin) is kept as floats, as a stored extent vector would be, before
// the corners are taken from it.
void GetBox(GuestContext* ctx, uint32_t pop_bytes) {
    const uint32_t result = Arg(ctx, 0), actor = Arg(ctx, 1);
    if (actor != 0) {
        const float margin = ReadF32(kBoxMargin);
        const float r = ReadF32(actor + kActorRadius) + margin, h = ReadF32(actor + kActorHeight) + margin;
        const float x = ReadF32(actor + kActorLocation), y = ReadF32(actor + kActorLocation + 4),
                    z = ReadF32(actor + kActorLocation + 8);
        WriteF32(result, x - r);
        WriteF32(result + 4, y - r);
        WriteF32(result + 8, z - h);
        WriteF32(result + 12, x + r);
        WriteF32(result + 16, y + r);
        WriteF32(result + 20, z + h);
        Write8(result + kBoxValid, 1);
    } else {
        Push(ctx, ctx->esi);
        Push(ctx, ctx->edi);
        ctx->esi = ctx->ecx + kBox;
        ctx->edi = result;
        ctx->ecx = kBoxBytes / 4;
        GuestRepMovs(ctx, 4);
        ctx->edi = Pop(ctx);
        ctx->esi = Pop(ctx);
    }
    ctx->eax = result;
    Ret(ctx, pop_bytes);
}
}  // namespace
}  // namespace guest

// this-call (archive), ret 4: the root object's part and nothing more; eax as that leaves it.
GUEST_FUNCTION(0xe2900, object84_b_serialize) {
    GuardFrameEnter(ctx, 0x1a2810, kGuardLocals);
    SetTryState(ctx, 0);
    Push(ctx, Read32(ctx->ebp + 8));
    Call(ctx, 0xe292e, object_serialize_base);  // ecx = this still
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0xe2944, object84_b_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe2958, object84_b_serialize_unwind_funclet, 0x2505ac);

// this-call: the root object, then the interface parts' own vtables and object84_b's;
// eax = this.
GUEST_FUNCTION(0xe2980, object84_b_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0xe2988, object_base_construct);
    Write32(ctx->esi + kFirstPart, kFirstPartOwnVtable);
    Write32(ctx->esi + kSecondPart, kSecondPartOwnVtable);
    Write32(ctx->esi, kVtable);
    Write32(ctx->esi + kFirstPart, kFirstPartVtable);
    Write32(ctx->esi + kSecondPart, kSecondPartVtable);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: while the engine loop runs, the actor is let go (its +2480 cleared, its
// level's release with (actor, 1), the field cleared); then the root version, whose eax
// is the result.
GUEST_FUNCTION(0xe29b0, object84_b_release_actor) {
    GuardFrameEnter(ctx, 0x1a2820, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    if (Read32(kEngineLoopRunning) != 0) {
        const uint32_t actor = Read32(ctx->esi + kActor);
        if (actor != 0) {
            Write32(actor + kActorField2480, 0);
            const uint32_t level = Read32(actor + kActorLevel);
            CallThiscall(ctx, 0xe29fe, VirtualTarget(level, kLevelReleaseSlot), level, actor, 1u);
            Write32(ctx->esi + kActor, 0);
        }
    }
    CallThiscall(ctx, 0xe2a08, object_destroy_base, ctx->esi);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0xe2a1d, object84_b_release_actor_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe2a31, object84_b_release_actor_unwind_funclet, 0x2505d4);

// this-call on the second interface part (+44) with (R, Y), ret 8: the two words are
// offered in turn to the actor's level, the handler of its world actor, its +2576 handler,
// the actor itself, the chain of handlers from +532 and the first interface part of the
// level's engine object; eax = 1 at the first that accepts (non-zero), else 0. Without an
// actor nothing is asked.
GUEST_FUNCTION(0xe2a50, object84_b_route_to_actor_chain) {
    GuardFrameEnter(ctx, 0x1a2830, kGuardLocals);
    SetTryState(ctx, 0);
    const uint32_t actor = Read32(ctx->ecx + kPartActor), request = Read32(ctx->ebp + 8),
                   reply = Read32(ctx->ebp + 12);
    // A handler's offer slot with (R, Y, actor), nonzero when it accepts.
    const auto handler_accepts = [&](uint32_t handler, uint32_t return_address) {
        CallThiscall(ctx, return_address, VirtualTarget(handler, kHandlerOfferSlot), handler, request, reply, actor);
        return ctx->eax != 0;
    };
    bool accepted = false;
    if (actor != 0) {
        const uint32_t level = Read32(actor + kActorLevel);
        CallThiscall(ctx, 0xe2a8e, VirtualTarget(level, kLevelOfferSlot), level, request, reply);
        accepted = ctx->eax != 0;
        if (!accepted) {
            const uint32_t world = Read32(actor + kActorWorld);
            if (world != 0 && Read32(world + kWorldHandler) != 0)
                accepted = handler_accepts(Read32(world + kWorldHandler), 0xe2ab6);
        }
        if (!accepted && Read32(actor + kActorHandler2576) != 0)
            accepted = handler_accepts(Read32(actor + kActorHandler2576), 0xe2ad2);
        if (!accepted) accepted = handler_accepts(actor, 0xe2ae6);
        for (uint32_t member = Read32(actor + kActorChain); !accepted && member != 0;
             member = Read32(member + kActorChain)) {
            accepted = handler_accepts(member, 0xe2b06);
            YieldCheck(ctx);
        }
        if (!accepted) {
            const uint32_t part = Read32(Read32(actor + kActorLevel) + kLevelEngine) + kEngineFirstPart;
            CallThiscall(ctx, 0xe2b2a, VirtualTarget(part, kPartOfferSlot), part, request, reply);
            accepted = ctx->eax != 0;
        }
    }
    ctx->eax = accepted ? 1 : 0;
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
// Decodes inside the routine; the bytes from there are not described.
GUEST_UNTRANSLATED_ENTRY(0xe2a94, object84_b_route_to_actor_chain_e2a94);
GUEST_RETHROW_FUNCLET(0xe2b5c, object84_b_route_to_actor_chain_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe2b70, object84_b_route_to_actor_chain_unwind_funclet, 0x2505f8);

// ---- class boilerplate ----

GUEST_FUNCTION(0xe2ba0, class_register_object84_b) { ClassRegisterInline(ctx, kObject84BRow); }
GUEST_FUNCTION(0xe2c60, class_link_object84_b) { ClassLinkInline(ctx, kObject84BRow); }
GUEST_FUNCTION(0xe2d70, class_link_object84_c) { ClassLinkInline(ctx, kObject84CRow); }

// ---- object84_c: serialisation and box queries ----

// this-call (archive), ret 4: the root object's part, the box (six floats and the valid
// byte) and the sphere (its radius only from archive version 62 on).
GUEST_FUNCTION(0xe2e80, object84_c_serialize) {
    GuardFrameEnter(ctx, 0x1a2860, kGuardLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0xe2eb3, object_serialize_base, ctx->esi, ctx->edi);
    CallCdecl(ctx, 0xe2ebd, archive_serialize_box, ctx->edi, ctx->esi + kBox);
    CallCdecl(ctx, 0xe2eca, archive_serialize_sphere, ctx->eax, ctx->esi + kSphere);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0xe2ee0, object84_c_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe2ef4, object84_c_serialize_unwind_funclet, 0x250650);

GUEST_FUNCTION(0xe2f10, object84_c_get_box) { GetBox(ctx, 8); }
// The same query with a third argument it does not read.
GUEST_FUNCTION(0xe2ff0, object84_c_get_box_ex) { GetBox(ctx, 12); }

// ---- object84_c: point and line checks against an actor's collision cylinder ----

namespace guest {
namespace {
// f32 constants of the image the checks read.
constexpr uint32_t kSignReference = 0x22a038;  // K0: sign tests; the weight of z in the side tests
constexpr uint32_t kInsideLimit = 0x22f1d4;    // K1: C below it puts the start inside the circle
constexpr uint32_t kHalf = 0x22f334;           // K2
constexpr uint32_t kDiscriminantFactor = 0x23e1a0;  // K4
constexpr uint32_t kTimeBackOff = 0x2456ec;    // K5
constexpr uint32_t kInwardLimit = 0x2506e8;    // K6
constexpr uint32_t kSmallestMove = 0x2506e4;   // K7
constexpr uint32_t kPointDrop = 0x23d978;      // K8
constexpr uint32_t kNormalZLow = 0x2506b0, kNormalZHigh = 0x2311c8;  // N1, N2 (f64)
constexpr uint32_t kOneBits = 0x3F800000;      // 1.0f, an immediate

// CheckResult fields.
constexpr uint32_t kResultActor = 4, kResultLocation = 8, kResultNormal = 20, kResultPrimitive = 32,
                   kResultTime = 36;

// Arguments above ebp: the result, the actor, then the three vectors by value.
constexpr uint32_t kArgResult = 8, kArgActor = 12;
constexpr uint32_t kPointArgPoint = 16, kPointArgExtent = 28;
constexpr uint32_t kLineArgEnd = 16, kLineArgStart = 28, kLineArgExtent = 40, kLineArgWords = 12;

// Actor fields of the attached-frame check.
constexpr uint32_t kActorFlags392 = 392, kActorRotation = 632, kActorIndexHolder = 784, kActorRecordOwner = 788,
                   kActorScale = 824, kActorAxisScale = 828, kActorFrameOffset = 840, kActorRaise = 2300;
constexpr uint32_t kAttachedFlags = 0x8000000 | 0x2000000;
constexpr uint32_t kHolderIndex = 80, kOwnerRecords = 44, kRecordBytes = 48;
constexpr uint32_t kStartFrame = 0x2c51a8;
constexpr uint32_t kFallbackSlot = 92 / 4;

double F32At(uint32_t address) { return ReadF32(address); }
void Store3(uint32_t address, double x, double y, double z) {
    WriteF32(address, static_cast<float>(x));
    WriteF32(address + 4, static_cast<float>(y));
    WriteF32(address + 8, static_cast<float>(z));
}
uint32_t Local(GuestContext* ctx, uint32_t below) { return ctx->ebp - below; }

// A cdecl float routine of two or three f32 words: its st0.
template <class F, class... A>
double FloatCall(GuestContext* ctx, uint32_t return_address, F callee, A... words) {
    CallCdecl(ctx, return_address, callee, words...);
    return FpuPop(ctx);
}

// The cylinder a line check tests against: its horizontal centre, the z the start-inside
// test measures from, the x radius (also the circle's) and the y radius of the slabs, its
// top and bottom.
struct Cylinder {
    double cx, cy, zc;
    float rx, ry, top, bottom;
};
// Where a line check's calls return, and the two 12-byte locals it works in (below ebp): the
// normal that the caps and the side root set, and the start's offset of the inside test.
struct LineCheckSite {
    uint32_t top_max, top_min, bottom_max, bottom_min, inside_normalize, sqrt, side_min, safe_normal, clamp;
    uint32_t normal_local, inside_local;
};

// The slabs, caps, side quadratic and fill of the line check: whether the segment hits.
// Every miss leaves the result as it was: the normal a cap or the side root sets is kept in
// the frame and written with the rest of the hit. The guest writes it into the result at
// once, so a later miss would leave it changed; the callers (the grid's line query gives each
// actor a fresh record and keeps it only on a hit) rely on a miss leaving the record alone.
bool CylinderLineCheck(GuestContext* ctx, const Cylinder& cyl, const LineCheckSite& site) {
    const uint32_t result = Read32(ctx->ebp + kArgResult), actor = Read32(ctx->ebp + kArgActor);
    const uint32_t e = ctx->ebp + kLineArgEnd, s = ctx->ebp + kLineArgStart;
    const double sx = F32At(s), sy = F32At(s + 4), sz = F32At(s + 8);
    const double ex = F32At(e), ey = F32At(e + 4), ez = F32At(e + 8);
    const double k0 = F32At(kSignReference);
    const uint32_t normal = Local(ctx, site.normal_local);
    bool normal_set = false;
    // Both ends strictly beyond one face of the box around the cylinder.
    const double max_x = cyl.cx + cyl.rx, min_x = cyl.cx - cyl.rx, max_y = cyl.cy + cyl.ry, min_y = cyl.cy - cyl.ry;
    if ((sx > max_x && ex > max_x) || (sx < min_x && ex < min_x)) return false;
    if ((sy > max_y && ey > max_y) || (sy < min_y && ey < min_y)) return false;
    if (sz > cyl.top && ez > cyl.top) return false;
    if (sz < cyl.bottom && ez < cyl.bottom) return false;
    float t_min = 0.0f, t_max = 1.0f;
    if (sz > cyl.top && ez < cyl.top) {
        // tree-check f32-rounding-unstored: the times are stored as 32-bit floats and read back from that storage
        const float t = static_cast<float>((cyl.top - sz) / (ez - sz));
        if (t > k0) {
            // tree-check f32-rounding-unstored: the times are stored as 32-bit floats and read back from that storage
            t_min = static_cast<float>(FloatCall(ctx, site.top_max, float_max, F32Word(t_min), F32Word(t)));
            Store3(normal, 0.0, 0.0, 1.0);
            normal_set = true;
        }
    } else if (sz < cyl.top && ez > cyl.top) {
        const float t = static_cast<float>((cyl.top - sz) / (ez - sz));
        // tree-check f32-rounding-unstored: the times are stored as 32-bit floats and read back from that storage
        t_max = static_cast<float>(FloatCall(ctx, site.top_min, float_min, F32Word(t_max), F32Word(t)));
    }
    float root;  // s: the bottom's time, then the discriminant, then the entry root
    if (sz < cyl.bottom && ez > cyl.bottom) {
        // tree-check f32-rounding-unstored: the side parameter s is stored as a 32-bit float and read back
        root = static_cast<float>((cyl.bottom - sz) / (ez - sz));
        if (root > t_min) {
            // tree-check f32-rounding-unstored: the times are stored as 32-bit floats and read back from that storage
            t_min = static_cast<float>(FloatCall(ctx, site.bottom_max, float_max, F32Word(t_min), F32Word(root)));
            Store3(normal, 0.0, 0.0, -1.0);
            normal_set = true;
        }
    } else if (sz > cyl.bottom && ez < cyl.bottom) {
        // tree-check f32-rounding-unstored: the times are stored as 32-bit floats and read back from that storage
        t_max = static_cast<float>(FloatCall(ctx, site.bottom_min, float_min, F32Word(t_max),
                                             F32Word((cyl.bottom - sz) / (ez - sz))));
    }
    if (!(t_min < t_max)) return false;
    // The side: |S + u (E - S) - centre|^2 = rx^2 in the horizontal plane.
    // tree-check f32-rounding-unstored: dx and dy are kept in memory as 32-bit floats
    const float dx = static_cast<float>(ex - sx), dy = static_cast<float>(ey - sy);
    const double kx = sx - cyl.cx, ky = sy - cyl.cy;
    // tree-check f32-rounding-unstored: A is kept in memory as a 32-bit float
    const float a = static_cast<float>(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy);
    // tree-check f32-rounding-unstored: B is kept in memory as a 32-bit float
    const float b = static_cast<float>((dx * kx + dy * ky) * 2.0);
    // tree-check f32-rounding-unstored: C is kept in memory as a 32-bit float
    const float c = static_cast<float>(kx * kx + ky * ky - static_cast<double>(cyl.rx) * cyl.rx);
    // tree-check f32-rounding-unstored: the side parameter s is stored as a 32-bit float and read back
    root = static_cast<float>(static_cast<double>(b) * b - F32At(kDiscriminantFactor) * a * c);
    if (c < F32At(kInsideLimit) && cyl.bottom < sz && sz < cyl.top) {
        const double dot = dx * kx + dy * ky + k0 * (ez - sz) * (sz - cyl.zc);
        if (!(dot < F32At(kInwardLimit))) return false;
        const uint32_t offset = Local(ctx, site.inside_local);
        Store3(offset, kx, ky, k0 * (sz - cyl.zc));
        CallThiscall(ctx, site.inside_normalize, vector3_length_normalize, offset, result + kResultNormal);
        CopyWords(result + kResultLocation, s, 3);
        Write32(result + kResultTime, 0);
        Write32(result + kResultActor, actor);
        Write32(result + kResultPrimitive, 0);
        return true;
    }
    if (root < k0) return false;
    if (a < F32At(kSmallestMove)) {
        if (c > k0) return false;  // a vertical segment outside the circle
    } else {
        const double q = FloatCall(ctx, site.sqrt, math_sqrt, F32Word(root));
        const double h = F32At(kHalf) / a;
        // tree-check f32-rounding-unstored: the times are stored as 32-bit floats and read back from that storage
        t_max = static_cast<float>(FloatCall(ctx, site.side_min, float_min, F32Word(t_max), F32Word(h * (q - b))));
        // tree-check f32-rounding-unstored: the side parameter s is stored as a 32-bit float and read back
        root = static_cast<float>(-h * (b + q));
        if (root > t_min) {
            t_min = root;
            Store3(normal, sx + root * static_cast<double>(dx) - cyl.cx, sy + root * static_cast<double>(dy) - cyl.cy,
                   0.0);
            normal_set = true;
            CallThiscall(ctx, site.safe_normal, vector3_safe_normal, normal);
        }
        if (!(t_min < t_max)) return false;
    }
    const double time = FloatCall(ctx, site.clamp, float_clamp, F32Word(t_min - F32At(kTimeBackOff)), 0u, kOneBits);
    WriteF32(result + kResultTime, static_cast<float>(time));
    Write32(result + kResultActor, actor);
    Write32(result + kResultPrimitive, 0);
    // The location follows s as it stands here (the entry root, or for a vertical segment
    // the discriminant), not the reported time: the game's value, which callers read beside
    // the time.
    Store3(result + kResultLocation, sx + root * (ex - sx), sy + root * (ey - sy), sz + root * (ez - sz));
    if (normal_set) CopyWords(result + kResultNormal, normal, 3);
    return true;
}
}  // namespace
}  // namespace guest

namespace guest {
namespace {
// The point check's frame: the funclets' slots, then P - L, the normal with its z weighted,
// that made unit, it scaled by the extent's x and L minus that (12 bytes each).
constexpr uint32_t kPointOffset = 0x24, kPointTilted = 0x30, kPointUnit = 0x3c, kPointScaled = 0x48,
                   kPointPushed = 0x54;
constexpr uint32_t kPointLocals = kPointPushed - 0xc;

// The line check's frame: the funclets' slots, the normal and the inside test's offset.
constexpr uint32_t kLineNormal = 0x24, kLineInside = 0x30;
constexpr uint32_t kLineLocals = kLineInside - 0xc;
constexpr LineCheckSite kLineSite{0xe34b0, 0xe34f0, 0xe3560, 0xe35a0, 0xe3700, 0xe3760, 0xe3790, 0xe37f0, 0xe3850,
                                  kLineNormal, kLineInside};

// The attached-frame check's frame: the funclets' slots, the line check's two vectors, the
// placed origin O, the frames F1, F2 and F3, the scale record (vector, float, byte), the
// point P, the transform's result, the raise vector and the collision extent.
constexpr uint32_t kAttachedNormal = 0x24, kAttachedInside = 0x30, kAttachedOrigin = 0x3c, kAttachedF1 = 0x6c,
                   kAttachedF2 = 0x9c, kAttachedF3 = 0xcc, kAttachedScaleRecord = 0xe0, kAttachedPoint = 0xec,
                   kAttachedCarried = 0xf8, kAttachedRaise = 0x104, kAttachedExtent = 0x110;
constexpr uint32_t kAttachedLocals = kAttachedExtent - 0xc;
constexpr LineCheckSite kAttachedSite{0xe3d00, 0xe3d40, 0xe3db0, 0xe3df0, 0xe3f20, 0xe3f80, 0xe3fb0, 0xe4010,
                                      0xe4080, kAttachedNormal, kAttachedInside};
}  // namespace
}  // namespace guest

// this-call (result, actor, point, extent, a word not read), ret 36: eax = 0 when the point
// grown by the extent lies strictly inside the actor's cylinder (the extent's y is not
// read), with the actor, the normal from the actor's location and the contact location
// written; 1 otherwise, the result untouched. this is not read.
GUEST_FUNCTION(0xe30d0, object84_c_point_check) {
    GuardFrameEnter(ctx, 0x1a2870, kPointLocals);
    SetTryState(ctx, 0);
    const uint32_t result = Read32(ctx->ebp + kArgResult), actor = Read32(ctx->ebp + kArgActor);
    const uint32_t p = ctx->ebp + kPointArgPoint, e = ctx->ebp + kPointArgExtent;
    ctx->eax = 1;
    if (actor != 0) {
        const uint32_t l = actor + kActorLocation;
        const double dz = F32At(l + 8) - F32At(p + 8);
        // tree-check f32-rounding-unstored: Hz, a cylinder size kept in memory as a 32-bit float
        const float hz = static_cast<float>(F32At(actor + kActorHeight) + F32At(e + 8));
        // tree-check f32-rounding-unstored: dx and dy are kept in memory as 32-bit floats
        const float dx = static_cast<float>(F32At(l) - F32At(p)), dy = static_cast<float>(F32At(l + 4) - F32At(p + 4));
        // tree-check f32-rounding-unstored: R, a cylinder size kept in memory as a 32-bit float
        const float r = static_cast<float>(F32At(actor + kActorRadius) + F32At(e));
        if (static_cast<double>(hz) * hz > dz * dz &&
            static_cast<double>(r) * r > static_cast<double>(dx) * dx + static_cast<double>(dy) * dy) {
            Write32(result + kResultActor, actor);
            const uint32_t offset = Local(ctx, kPointOffset), n = result + kResultNormal;
            Store3(offset, F32At(p) - F32At(l), F32At(p + 4) - F32At(l + 4), F32At(p + 8) - F32At(l + 8));
            CallThiscall(ctx, 0xe31c4, vector3_length_normalize, offset, n);
            const double nz = F32At(n + 8);
            if (nz < ReadF64(kNormalZLow) || nz > ReadF64(kNormalZHigh)) {
                // Against a cap: straight above or below the point, at the extent's depth.
                CopyWords(result + kResultLocation, p, 2);
                WriteF32(result + kResultLocation + 8, static_cast<float>(F32At(l + 8) - F32At(e + 8)));
            } else {
                const uint32_t tilted = Local(ctx, kPointTilted), unit = Local(ctx, kPointUnit),
                               scaled = Local(ctx, kPointScaled), pushed = Local(ctx, kPointPushed);
                CopyWords(tilted, n, 2);
                WriteF32(tilted + 8, static_cast<float>(F32At(n + 8) * F32At(kSignReference)));
                CallThiscall(ctx, 0xe3238, vector3_length_normalize, tilted, unit);
                CallCdecl(ctx, 0xe324e, vector3_scalar_mul, scaled, Read32(e), unit);
                CallThiscall(ctx, 0xe3262, vector3_sub, l, pushed, scaled);
                CopyWords(result + kResultLocation, pushed, 2);
                WriteF32(result + kResultLocation + 8, static_cast<float>(F32At(p + 8) + F32At(pushed + 8)));
            }
            ctx->eax = 0;
        }
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 36);
}
GUEST_RETHROW_FUNCLET(0xe32d0, object84_c_point_check_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe32e4, object84_c_point_check_unwind_funclet, 0x25067c);

// this-call (result, actor, end, start, extent, a word not read), ret 48: eax = 0 when the
// segment from the start to the end, swept by the extent, meets the actor's cylinder (its
// radius grown by the extent's x, its y slab by the extent's y, its half-height by the
// extent's z), with the hit written; 1 otherwise, the result untouched. this is not read.
GUEST_FUNCTION(0xe3320, object84_c_line_check) {
    GuardFrameEnter(ctx, 0x1a2880, kLineLocals);
    SetTryState(ctx, 0);
    const uint32_t actor = Read32(ctx->ebp + kArgActor), x = ctx->ebp + kLineArgExtent;
    ctx->eax = 1;
    if (actor != 0) {
        const uint32_t l = actor + kActorLocation;
        const double radius = F32At(actor + kActorRadius);
        // tree-check f32-rounding-unstored: Hz, a cylinder size kept in memory as a 32-bit float
        const float hz = static_cast<float>(F32At(actor + kActorHeight) + F32At(x + 8));
        const Cylinder cyl{F32At(l),
                           F32At(l + 4),
                           F32At(l + 8),
                           // tree-check f32-rounding-unstored: Rx, a cylinder size kept in memory as a 32-bit float
                           static_cast<float>(radius + F32At(x)),
                           // tree-check f32-rounding-unstored: Ry, a cylinder size kept in memory as a 32-bit float
                           static_cast<float>(radius + F32At(x + 4)),
                           // tree-check f32-rounding-unstored: top, kept in memory as a 32-bit float
                           static_cast<float>(F32At(l + 8) + hz),
                           // tree-check f32-rounding-unstored: bottom, kept in memory as a 32-bit float
                           static_cast<float>(F32At(l + 8) - hz)};
        ctx->eax = CylinderLineCheck(ctx, cyl, kLineSite) ? 0 : 1;
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 48);
}
// Decodes inside the line check; nothing says what the bytes from there do.
GUEST_UNTRANSLATED_ENTRY(0xe33e4, object84_c_line_check_e33e4);
GUEST_UNTRANSLATED_ENTRY(0xe3461, object84_c_line_check_e3461);
GUEST_RETHROW_FUNCLET(0xe3942, object84_c_line_check_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe3956, object84_c_line_check_unwind_funclet, 0x2506b8);

// this-call (result, actor, end, start, extent, last word), ret 48: the line check against a
// cylinder whose top is the z of a point of the actor's attached frame record carried
// through its placement (location plus the offset at +840, rotation, scale record), raised
// by +2300. Actors without both flag bits of +392 or without the two objects at +784 and
// +788 get this object's virtual method at offset 92, asked with the same twelve words.
// The record index at (+784)+80 has no known bound: the read stays in guest memory.
GUEST_FUNCTION(0xe3980, object84_c_attached_line_check) {
    GuardFrameEnter(ctx, 0x1a2890, kAttachedLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t actor = Read32(ctx->ebp + kArgActor), x = ctx->ebp + kLineArgExtent;
    ctx->eax = 1;
    if (actor == 0) {
        // miss
    } else if ((Read32(actor + kActorFlags392) & kAttachedFlags) != kAttachedFlags ||
               Read32(actor + kActorRecordOwner) == 0 || Read32(actor + kActorIndexHolder) == 0) {
        for (uint32_t k = kLineArgWords; k-- > 0;) Push(ctx, Read32(ctx->ebp + kArgResult + 4 * k));
        ctx->ecx = ctx->esi;
        Call(ctx, 0xe39f6, VirtualTarget(ctx->esi, kFallbackSlot));
    } else {
        const uint32_t l = actor + kActorLocation, origin = Local(ctx, kAttachedOrigin), f1 = Local(ctx, kAttachedF1),
                       f2 = Local(ctx, kAttachedF2), f3 = Local(ctx, kAttachedF3),
                       scale = Local(ctx, kAttachedScaleRecord), point = Local(ctx, kAttachedPoint),
                       carried = Local(ctx, kAttachedCarried), raise = Local(ctx, kAttachedRaise),
                       extent = Local(ctx, kAttachedExtent);
        CallThiscall(ctx, 0xe3a3e, vector3_add, l, origin, actor + kActorFrameOffset);
        CallThiscall(ctx, 0xe3a52, coords48_subtract_vector, kStartFrame, f1, origin);
        CallThiscall(ctx, 0xe3a66, coords48_rotated_copy, f1, f2, actor + kActorRotation);
        const double s = F32At(actor + kActorScale);
        const uint32_t axes = actor + kActorAxisScale;
        Store3(scale, -s * F32At(axes), s * F32At(axes + 4), s * F32At(axes + 8));
        Write32(scale + 12, 0);
        Write8(scale + 16, 0);
        CallThiscall(ctx, 0xe3ac0, coords48_transform_copy, f2, f3, scale);
        const uint32_t records = Read32(Read32(actor + kActorRecordOwner) + kOwnerRecords);
        if (records == 0) {
            Write32(point, 0);
            Write32(point + 4, 0);
            WriteF32(point + 8, static_cast<float>(F32At(actor + kActorHeight) - F32At(kPointDrop)));
        } else {
            const uint32_t index = Read32(Read32(actor + kActorIndexHolder) + kHolderIndex);
            CopyWords(point, records + kRecordBytes * index, 3);
        }
        CallThiscall(ctx, 0xe3b3a, vector3_transform_point_by_coords48_assign, point, carried, f3);
        CopyWords(point, carried, 3);
        Write32(raise, 0);
        Write32(raise + 4, 0);
        Write32(raise + 8, Read32(actor + kActorRaise));
        CallThiscall(ctx, 0xe3b74, vector3_add_assign, point, carried, raise);
        const float top = ReadF32(point + 8);
        CallThiscall(ctx, 0xe3b82, actor_get_collision_extent, actor, extent);
        // tree-check f32-rounding-unstored: Rz, a cylinder size kept in memory as a 32-bit float
        const float rz = static_cast<float>(F32At(extent + 8) + F32At(x + 8));
        // tree-check f32-rounding-unstored: bottom = L.z - Rz, kept in memory as a 32-bit float
        const float bottom = static_cast<float>(F32At(l + 8) - rz);
        const Cylinder cyl{F32At(l),
                           F32At(l + 4),
                           bottom + F32At(kHalf) * (static_cast<double>(top) - bottom),
                           // tree-check f32-rounding-unstored: Rx, a cylinder size kept in memory as a 32-bit float
                           static_cast<float>(F32At(extent) + F32At(x)),
                           // tree-check f32-rounding-unstored: Ry, a cylinder size kept in memory as a 32-bit float
                           static_cast<float>(F32At(extent + 4) + F32At(x + 4)),
                           top,
                           bottom};
        ctx->eax = CylinderLineCheck(ctx, cyl, kAttachedSite) ? 0 : 1;
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 48);
}
GUEST_RETHROW_FUNCLET(0xe415a, object84_c_attached_line_check_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe416e, object84_c_attached_line_check_unwind_funclet, 0x2506ec);
