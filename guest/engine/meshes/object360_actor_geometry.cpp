// The geometry class object360 placed for one actor: its box around the actor, its
// vertices in one animation frame (kept per actor in the memory cache, tweened into a new
// sequence), and three small operations: setting the scale, finding a 36-byte record by
// its key byte, and the cylinder line check with a zero extent made positive.
// The guarded routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text and the object's full name when an exception
// passes, and the funclet entries stay untranslated (nothing reaches them). Return
// addresses are chosen inside each routine.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x14080, mem_cache_flush);
GUEST_EXTERN(0x14680, mem_cache_create_item);
GUEST_EXTERN(0x1c280, vector3_transform_point_by_coords48);
GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x51e70, coords48_transform_frame);
GUEST_EXTERN(0x51fa0, coords48_apply_axis);
GUEST_EXTERN(0x57d00, box_expanded_by);
GUEST_EXTERN(0x60f10, box_to_frame_local);
GUEST_EXTERN(0x62c90, mem_cache_get);
GUEST_EXTERN(0xe3320, object84_c_line_check);

namespace guest {
namespace {
// Object360.
constexpr uint32_t kBox = 40, kVertices = 84, kVertexData = 104, kVertexCount = 108, kRecords36 = 116,
                   kRecordData = 136, kRecordCount = 140, kItems8 = 160, kItems4 = 216, kPerFrame = 272,
                   kScale = 296, kPivot = 308, kRotation = 320, kTranslateOnly = 356;
constexpr uint32_t kContainerLoadSlot = 0, kSequenceLookupSlot = 116 / 4;
constexpr uint32_t kRecordBytes = 36, kRecordKey = 21;
// Actor.
constexpr uint32_t kActorIndex = 4, kActorFlags = 40, kMainFrame = 72, kMainSequence = 132, kOwner = 460,
                   kLocation = 620, kActorRotation = 632, kActorScale = 824, kOffset = 840, kDrawBits = 916;
constexpr uint32_t kOwnerSequence = 0x40, kOwnerPosition = 0x80, kFixedScaleBit = 0x10;
// Sequence record.
constexpr uint32_t kFirstFrame = 8, kFrameCount = 12;
// Per-actor cache data.
constexpr uint32_t kCacheOwner = 0, kTweenFrame = 4, kTweenSequence = 8, kPose = 16;
constexpr uint32_t kMemCache = 0x3855d0, kCacheLock = 0x1000000, kItemLockWord = 16;
// Image values.
constexpr uint32_t kFixedScale = 0x24d234, kIdentityFrame = 0x2c51a8;
constexpr uint32_t kZero = 0x22a038, kWhole = 0x22f1d4, kRoundingBias = 0x297a4c;
// The margin 1.0 and the vertices' fixed actor scale 1.0 are immediates of the code, not
// image constants.
constexpr uint32_t kOneBits = 0x3F800000;
constexpr uint32_t kLogDevice = 0x296190;

float F32(uint32_t address) { return ReadF32(address); }
void Unlock(uint32_t item) { Write32(item + kItemLockWord, Read32(item + kItemLockWord) - kCacheLock); }

// The address of vertex i of stored frame `frame`, or 0 when no whole frame is stored. The
// array holds whole frames of N vertices; a frame index outside them (a sequence reaching
// past the stored data) reads the last whole frame, so nothing is read outside the array.
uint32_t StoredVertex(uint32_t object, int32_t frame, uint32_t i) {
    const int64_t per_frame = S32(Read32(object + kPerFrame)), count = S32(Read32(object + kVertexCount));
    const int64_t whole = per_frame > 0 ? count / per_frame : 0;
    if (whole <= 0) return 0;
    const int64_t f = frame < 0 || frame >= whole ? whole - 1 : frame;
    return Read32(object + kVertexData) + static_cast<uint32_t>(12 * (f * per_frame + i));
}
float VertexComponent(uint32_t vertex, uint32_t c) { return vertex != 0 ? ReadF32(vertex + 4 * c) : 0.0f; }

// k mod n as the guest's signed remainder, through the kit's divide.
int32_t Remainder(GuestContext* ctx, uint32_t address, int32_t k, uint32_t n) {
    ctx->eax = static_cast<uint32_t>(k);
    ctx->edx = k < 0 ? 0xFFFFFFFFu : 0;
    Idiv32(ctx, address, n);
    return S32(ctx->edx);
}
}  // namespace
}  // namespace guest

// ---- bounds ----

// this-call (out box, actor, a word not read), ret 12: eax = out. The object's box about
// its pivot, scaled by the actor's scale (or the image's fixed scale), grown by 1.0 and
// placed by the object's and the actor's rotation at the actor's location and offset.
// Locals: S (28 bytes), G (28), F (48), F2 (48).
GUEST_FUNCTION(0xae660, object360_actor_bounds) {
    constexpr uint32_t kLocals = 152;
    ctx->esp -= kLocals;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 8 + kLocals + 8);  // the actor
    const uint32_t out = Stack(ctx, 8 + kLocals + 4);
    const uint32_t s_box = ctx->esp + 8, g_box = s_box + 28, f = g_box + 28, f2 = f + 48;
    const float s = (Read8(ctx->edi + kDrawBits) & kFixedScaleBit) ? F32(kFixedScale) : F32(ctx->edi + kActorScale);
    for (uint32_t c = 0; c < 3; ++c) {
        const float pivot = F32(ctx->esi + kPivot + 4 * c);
        WriteF32(s_box + 4 * c, (F32(ctx->esi + kBox + 4 * c) - pivot) * s);
        WriteF32(s_box + 12 + 4 * c, (F32(ctx->esi + kBox + 12 + 4 * c) - pivot) * s);
    }
    Write8(s_box + 24, 1);
    CallThiscall(ctx, 0xae7a0, box_expanded_by, s_box, g_box, kOneBits);
    CopyWords(f, kIdentityFrame, 12);
    CallThiscall(ctx, 0xae7b0, coords48_unrotate_roll_pitch_yaw, f, ctx->esi + kRotation);
    CopyWords(f2, f, 12);
    CallThiscall(ctx, 0xae7c0, coords48_unrotate_roll_pitch_yaw, f2, ctx->edi + kActorRotation);
    for (uint32_t c = 0; c < 3; ++c)
        WriteF32(f2 + 4 * c, F32(ctx->edi + kLocation + 4 * c) + F32(ctx->edi + kOffset + 4 * c));
    CallThiscall(ctx, 0xae7d0, coords48_transform_frame, f2, f);
    CallThiscall(ctx, 0xae7e0, box_to_frame_local, g_box, out, f);
    ctx->eax = out;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += kLocals;
    return Ret(ctx, 12);
}
// Three entries inside the routine's instructions that repeat parts of its tail.
GUEST_UNTRANSLATED_ENTRY(0xae680, object360_actor_bounds_ae680);
GUEST_UNTRANSLATED_ENTRY(0xae6ca, object360_actor_bounds_ae6ca);
GUEST_UNTRANSLATED_ENTRY(0xae78e, object360_actor_bounds_ae78e);

// ---- vertices ----

// this-call (output, stride, frame F by value (12 words), actor), ret 60. esi = the object,
// edi = the actor, ebx = the source actor A (the owner when the actor takes its sequence
// from it), ebp = the cache data D. Locals: the working frame W (48 bytes), the scale
// record (20), the cache item's address (4), a point (12) and its transform (12).
GUEST_FUNCTION(0xae850, object360_actor_vertices) {
    constexpr uint32_t kLocals = 96;
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kLocals;
    HostGuardEnter(ctx, 0x24d238, 0x22a69c, ctx->esi);
    const uint32_t locals = ctx->esp + kHostGuardBytes, args = locals + kLocals + 16 + 4;
    const uint32_t w = locals, scale_record = locals + 48, item = locals + 68, point = locals + 72,
                   moved = locals + 84;
    const uint32_t frame_arg = args + 8;
    ctx->edi = Read32(args + 56);

    constexpr uint32_t kContainers[] = {kVertices, kRecords36, kItems8, kItems4};
    uint32_t ret = 0xae870;
    for (uint32_t container : kContainers) {
        const uint32_t c = ctx->esi + container;
        CallThiscall(ctx, ret, VirtualTarget(c, kContainerLoadSlot), c);
        ret += 0x10;
    }
    const uint32_t owner = Read32(ctx->edi + kOwner);
    ctx->ebx = (Read32(ctx->edi + kActorFlags) & kOwnerSequence) && owner != 0 ? owner : ctx->edi;

    // The actor's cached pose: another object's item is dropped and made again.
    const uint32_t key = (Read32(ctx->edi + kActorIndex) << 8) + 29;
    CallThiscall(ctx, 0xae8c0, mem_cache_get, kMemCache, key, 0u, item, 8u);
    ctx->ebp = ctx->eax;
    bool fresh = false;
    if (ctx->ebp != 0 && Read32(ctx->ebp + kCacheOwner) != ctx->esi) {
        Unlock(Read32(item));
        CallThiscall(ctx, 0xae8d0, mem_cache_flush, kMemCache, key, 0u, 0xFFFFFFFFu, 0u);
        ctx->ebp = 0;
    }
    if (ctx->ebp == 0) {
        // The creation takes a sixth word, 0, which it pops with the rest (ret 24).
        CallThiscall(ctx, 0xae8e0, mem_cache_create_item, kMemCache, key, 0u, item,
                     Read32(ctx->esi + kPerFrame) * 12 + 16, 8u, 0u);
        ctx->ebp = ctx->eax;
        fresh = true;
        Write32(ctx->ebp + kCacheOwner, ctx->esi);
        Write32(ctx->ebp + kTweenFrame, 0);
        Write32(ctx->ebp + kTweenSequence, 0);
    }
    const float s =
        (Read8(ctx->ebx + kDrawBits) & kFixedScaleBit) ? 1.0f : F32(ctx->edi + kActorScale);

    // The working frame: F moved to the actor and, unless the object is only translated,
    // turned by the actor's and the object's rotation and scaled.
    CopyWords(w, frame_arg, 12);
    if (Read8(ctx->esi + kTranslateOnly) != 0) {
        for (uint32_t c = 0; c < 3; ++c) WriteF32(w + 4 * c, F32(frame_arg + 4 * c) - F32(ctx->edi + kLocation + 4 * c));
    } else {
        for (uint32_t c = 0; c < 3; ++c)
            WriteF32(w + 4 * c, F32(frame_arg + 4 * c) - (F32(ctx->edi + kLocation + 4 * c) +
                                                            F32(ctx->edi + kOffset + 4 * c)));
        CallThiscall(ctx, 0xae900, coords48_rotate_yaw_pitch_roll, w, ctx->edi + kActorRotation);
        CallThiscall(ctx, 0xae910, coords48_rotate_yaw_pitch_roll, w, ctx->esi + kRotation);
        for (uint32_t c = 0; c < 3; ++c) WriteF32(scale_record + 4 * c, F32(ctx->esi + kScale + 4 * c) * s);
        Write32(scale_record + 12, 0);
        Write8(scale_record + 16, 0);
        CallThiscall(ctx, 0xae920, coords48_apply_axis, w, scale_record);
    }

    CallThiscall(ctx, 0xae930, VirtualTarget(ctx->esi, kSequenceLookupSlot), ctx->esi, Read32(ctx->ebx + kMainSequence));
    const uint32_t sequence = ctx->eax;
    uint32_t output = Read32(args);
    const uint32_t stride = Read32(args + 4);

    if (F32(ctx->ebx + kMainFrame) < F32(kZero) && !fresh) {
        // Tween from the cached pose toward the sequence's first frame.
        const int32_t target = sequence != 0 ? S32(Read32(sequence + kFirstFrame)) : 0;
        // The description names no f32 for alpha: it is compared and used as computed (it
        // outlives the transform calls below at a width the description does not give: a
        // reading). The pose and the output are computed one f32 operation at a time (a
        // reading: no wider intermediate is kept between the steps); alpha's upper bound is
        // the same image 1.0 it is taken from.
        double alpha = F32(kWhole) - static_cast<double>(F32(ctx->ebx + kMainFrame)) / F32(ctx->ebp + kTweenFrame);
        if (!(Read32(ctx->ebx + kMainSequence) == Read32(ctx->ebp + kTweenSequence) && alpha >= F32(kZero) &&
              alpha <= F32(kWhole))) {
            Write32(ctx->ebp + kTweenSequence, Read32(ctx->ebx + kMainSequence));
            alpha = F32(kZero);
        }
        for (uint32_t i = 0; S32(i) < S32(Read32(ctx->esi + kPerFrame)); ++i) {
            const uint32_t pose = ctx->ebp + kPose + 12 * i, stored = StoredVertex(ctx->esi, target, i);
            for (uint32_t c = 0; c < 3; ++c) {
                const float current = F32(pose + 4 * c);
                // tree-check f32-rounding-unstored: C = C + alpha x (T - C), per component in f32
                const float towards = VertexComponent(stored, c) - current;
                const float step = static_cast<float>(alpha * towards);
                WriteF32(pose + 4 * c, current + step);
                WriteF32(point + 4 * c, F32(pose + 4 * c) - F32(ctx->esi + kPivot + 4 * c));
            }
            CallCdecl(ctx, 0xae9a0, vector3_transform_point_by_coords48, w, point, moved);
            CopyWords(output, moved, 3);
            output += stride;
            YieldCheck(ctx);
        }
        Write32(ctx->ebp + kTweenFrame, Read32(ctx->ebx + kMainFrame));
    } else {
        // Interpolate between two stored frames at the animation position; the pose and the
        // output one f32 operation at a time, as the tween's.
        int32_t frame0 = 0, frame1 = 0;
        float t = F32(kZero);
        if (sequence != 0) {
            const uint32_t m_owner = Read32(ctx->edi + kOwner);
            const uint32_t m = (Read32(ctx->edi + kActorFlags) & kOwnerPosition) && m_owner != 0 ? m_owner : ctx->ebx;
            float f = F32(m + kMainFrame);
            if (f < F32(kZero)) f = F32(kZero);
            const uint32_t n = Read32(sequence + kFrameCount);
            // tree-check f32-rounding-unstored: p = n x f (f32), the count taken whole
            const float p = static_cast<float>(static_cast<double>(S32(n)) * f);
            // The bias is subtracted on the FPU and the difference converted as it is, with
            // no rounding to f32 in between.
            const int32_t k = S32(FpuToInt32(ctx, static_cast<double>(p) - static_cast<double>(F32(kRoundingBias))));
            t = p - static_cast<float>(k);
            // A count of 0 has no frames to divide among: the first frame serves.
            const int32_t i0 = n != 0 ? Remainder(ctx, 0xaea00, k, n) : 0;
            const int32_t i1 = n != 0 ? Remainder(ctx, 0xaea10, static_cast<int32_t>(static_cast<uint32_t>(k) + 1), n) : 0;
            const uint32_t first = Read32(sequence + kFirstFrame);
            frame0 = S32(first + static_cast<uint32_t>(i0));
            frame1 = S32(first + static_cast<uint32_t>(i1));
        }
        for (uint32_t i = 0; S32(i) < S32(Read32(ctx->esi + kPerFrame)); ++i) {
            const uint32_t p0 = StoredVertex(ctx->esi, frame0, i), p1 = StoredVertex(ctx->esi, frame1, i);
            const uint32_t pose = ctx->ebp + kPose + 12 * i;
            float d[3];
            for (uint32_t c = 0; c < 3; ++c) {
                const float a = VertexComponent(p0, c), b = VertexComponent(p1, c);
                const float v = a + t * (b - a);
                WriteF32(pose + 4 * c, v);
                d[c] = (v - F32(ctx->esi + kPivot + 4 * c)) - F32(w + 4 * c);
            }
            for (uint32_t axis = 0; axis < 3; ++axis) {
                const uint32_t a = w + 12 + 12 * axis;
                WriteF32(output + 4 * axis, d[0] * F32(a) + d[1] * F32(a + 4) + d[2] * F32(a + 8));
            }
            output += stride;
            YieldCheck(ctx);
        }
    }
    Unlock(Read32(item));
    HostGuardLeave(ctx);
    ctx->esp += kLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 60);
}
// Begins inside an instruction of the interpolation path; nothing calls it.
GUEST_UNTRANSLATED_ENTRY(0xaece7, object360_actor_vertices_aece7);
GUEST_UNTRANSLATED_ENTRY(0xaeeae, object360_actor_vertices_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xaeec2, object360_actor_vertices_unwind_funclet);

// ---- small operations ----

// this-call (x, y, z), ret 12: the object's scale, stored as given.
GUEST_FUNCTION(0xae260, object360_set_scale) {
    for (uint32_t c = 0; c < 3; ++c) Write32(ctx->ecx + kScale + 4 * c, Stack(ctx, 4 + 4 * c));
    return Ret(ctx, 12);
}

namespace guest {
namespace {
// this-call (key, output of three words), ret 8. ecx = this; esi and edi are pushed
// first, then eax = the record count for the count test.
void object360_find_record36_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto count_test;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->eax = Read32(ctx->ecx + kRecordCount);
count_test:  // 0xae5dd
    {
        const uint32_t output = Stack(ctx, 0x10);
        const int32_t key = static_cast<int32_t>(Stack(ctx, 0xc) & 0xFF);
        ctx->esi = Read32(ctx->ecx + kRecordData);
        for (ctx->edi = 0; S32(ctx->edi) < S32(ctx->eax); ++ctx->edi) {
            const uint32_t record = ctx->esi + kRecordBytes * ctx->edi;
            if (Sx8(Read8(record + kRecordKey)) == key) {
                for (uint32_t k = 0; k < 3; ++k) Write32(output + 4 * k, Read16(record + 2 * k));
                goto done;
            }
            YieldCheck(ctx);
        }
        CallCdecl(ctx, 0xae640, output_device_logf, Read32(kLogDevice), 0x24d1f0u);
        for (uint32_t k = 0; k < 3; ++k) Write32(Stack(ctx, 0x10) + 4 * k, 0xFFFFFFFFu);
    }
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xae5d0, object360_find_record36) { object360_find_record36_body(ctx, 0); }
GUEST_ENTRY(0xae5dd, object360_find_record36_ae5dd) { object360_find_record36_body(ctx, 1); }

// this-call (result, actor, end, start, extent, a word), ret 48: eax = what the actor's
// cylinder test answers for the same words, an extent that compares equal to zero on all
// three axes passed as +0.0.
GUEST_FUNCTION(0xae460, cylinder_line_check_wrapper) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24d1cc, 0x22a69c, ctx->esi);
    const uint32_t args = ctx->esp + kHostGuardBytes + 8;
    const uint32_t extent = args + 32;
    if (F32(extent) == F32(kZero) && F32(extent + 4) == F32(kZero) && F32(extent + 8) == F32(kZero))
        for (uint32_t c = 0; c < 3; ++c) Write32(extent + 4 * c, 0);
    for (uint32_t k = 12; k-- > 0;) Push(ctx, Read32(args + 4 * k));
    ctx->ecx = ctx->esi;
    Call(ctx, 0xae570, object84_c_line_check);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 48);
}
// Begins inside an instruction of the wrapper; nothing calls it.
GUEST_UNTRANSLATED_ENTRY(0xae480, cylinder_line_check_wrapper_ae480);
GUEST_UNTRANSLATED_ENTRY(0xae586, cylinder_line_check_wrapper_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xae59a, cylinder_line_check_wrapper_unwind_funclet);
