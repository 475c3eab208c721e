// The skeletal mesh's skinning method (object716_skin_vertices): the actor's pose record in
// the memory cache, the composite output frame, each bone's local transform (animation keys,
// a tween toward a sequence's first keys, the reference pose or the cached pose), the
// chaining of the bones to their parents, the joint and influence-count working arrays, the
// weighted skinning into the caller's strided buffer and the attachment frame.
// The routine runs under its own guard frame, whose handler reaches the two catch funclets
// behind it. Their slots are not known, so they are chosen in the frame: the caught value at
// [ebp-0x200] and the throw slot at [ebp-0x1fc], both more than 128 bytes from ebp as the
// funclets' 29-byte spacing needs, and the mesh for the name funclet at [ebp-0x1f8]. The
// unwind steps of the local arrays have no image address: host unwind actions destroy the
// bone frames, the counters and the vertex accumulator while an exception passes. Return
// addresses and the rest of the frame are chosen inside the routine.
// Data that breaks the mesh's own rules (a track short of keys, a run or pair outside its
// arrays, an attachment bone or parent outside the bones) is not read: the bone keeps its
// reference pose, the influence or the attachment frame is skipped.
#include <algorithm>
#include <array>

#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x14680, mem_cache_create_item);
GUEST_EXTERN(0x1c3f0, coords48_transform_by_coords48);
GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x2e400, coords_compose_transposed);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2e860, quat_to_matrix4);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x51fa0, coords48_apply_axis);
GUEST_EXTERN(0x62c90, mem_cache_get);
GUEST_EXTERN(0x58f60, dyn_array_destroy_elem12_b_58f60);
GUEST_EXTERN(0xf8500, quat_normalize);
GUEST_EXTERN(0xf8590, quat_slerp_f8590);
GUEST_EXTERN(0xf86b0, coords48_from_matrix34);
GUEST_EXTERN(0xf8b10, quat_flip_to_nearest);
GUEST_EXTERN(0xf9500, dyn_array_destroy_elem48);

namespace guest {
namespace {
constexpr uint32_t kEntry = 0xf9d30;
constexpr uint32_t kMemCache = 0x3855d0, kCacheIdTag = 0x34, kLockStep = 0x1000000, kItemCost = 16;
constexpr uint32_t kC0 = 0x22a038, kC1 = 0x22f1d4, kC2 = 0x23120c, kC3 = 0x252ca4, kC4 = 0x252c64;
constexpr uint32_t kIdentityFrame = 0x2c51a8;
constexpr uint32_t kFrameHandler = 0x1a3428;
constexpr uint32_t kAssertExpression = 0x252c68, kAssertFile = 0x252c74, kParentIsSelfLine = 540;

// Mesh members.
constexpr uint32_t kVertexCount = 272, kMeshScale = 296, kMeshOffset = 308, kMeshRotation = 320, kBones = 516,
                   kRuns = 528, kPairs = 540, kOffsets = 552, kAttachBone = 564, kAttachFrame = 568,
                   kDefaultAnim = 620, kJoints = 624, kParents = 636, kInfluences = 648, kRefreshJoints = 660,
                   kBuildInfluences = 664, kAttachOut = 668;
constexpr uint32_t kBoneBytes = 64, kBoneQuat = 8, kBonePos = 24, kBoneParent = 52;
// Actor members.
constexpr uint32_t kActorIndex = 4, kActorFlags = 40, kActorOwner = 460, kActorLocation = 620, kActorRotation = 632,
                   kActorDrawScale = 824, kActorOffset = 840, kPoseSequencePos = 72, kPoseSequence = 132,
                   kPoseAnim = 296, kPoseScaleFlags = 916;
// Animation object and its records.
constexpr uint32_t kAnimNamePairs = 40, kAnimKeyedSlot = 22, kAnimGroupSlot = 24;
constexpr uint32_t kKeyedRate = 12, kGroupLength = 12, kGroupTracks = 36, kTrackBytes = 40, kTrackRotations = 4,
                   kTrackPositions = 16, kTrackTimes = 28;
// Pose record.
constexpr uint32_t kRecAnim = 4, kRecRate = 8, kRecTweenSeq = 12, kRecValid = 20, kRecMap = 24, kRecPositions = 28,
                   kRecOrientations = 32, kRecHeader = 36;

// The frame, below the guard's registration (ebp-0xc) and its saved esp (ebp-0x10); the
// catch funclets' slots and the mesh they name at the bottom.
constexpr uint32_t kLBones = 0x1c, kLAccum = 0x28, kLCounters = 0x34, kLF = 0x64, kLF2 = 0x94, kLScale = 0xa8,
                   kLMatrix = 0xe8, kLQa = 0xf8, kLQb = 0x108, kLQ = 0x118, kLRot = 0x124, kLItem = 0x128,
                   kLT2 = 0x158, kLG = 0x188, kLV1 = 0x194, kLV2 = 0x1a0, kLV3 = 0x1ac, kLV4 = 0x1b8, kLM = 0x1bc,
                   kLFrame = 0x1ec, kLRecord = 0x1f0, kLBoneCount = 0x1f4, kLMesh = 0x1f8, kLThrown = 0x1fc,
                   kLCaught = 0x200, kLocals = kLCaught - 0xc;
// Arguments, above ebp.
constexpr uint32_t kAOut = 8, kAStride = 12, kAFrame = 16, kAActor = 64, kACount = 68;

using V3 = std::array<float, 3>;
float R(double v) { return static_cast<float>(v); }
V3 ReadV3(uint32_t a) { return {ReadF32(a), ReadF32(a + 4), ReadF32(a + 8)}; }
void WriteV3(uint32_t a, const V3& v) {
    for (uint32_t i = 0; i < 3; ++i) WriteF32(a + 4 * i, v[i]);
}
// Values between the stores the routine makes are kept in extended precision (X3) and
// rounded to f32 only where a result is stored.
using X3 = std::array<double, 3>;
X3 Wide(const V3& v) { return {v[0], v[1], v[2]}; }
V3 Round(const X3& v) { return {R(v[0]), R(v[1]), R(v[2])}; }
X3 Minus(const X3& a, const X3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Dot(const X3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// a x b, each component stored.
V3 Cross(const V3& a, const X3& b) {
    return {R(a[1] * b[2] - a[2] * b[1]), R(a[2] * b[0] - a[0] * b[2]), R(a[0] * b[1] - a[1] * b[0])};
}
// TP(p, G): p taken into the frame G (its origin subtracted, then along its axes).
X3 IntoFrame(const X3& p, uint32_t frame) {
    const X3 d = Minus(p, Wide(ReadV3(frame)));
    return {Dot(d, ReadV3(frame + 12)), Dot(d, ReadV3(frame + 24)), Dot(d, ReadV3(frame + 36))};
}
// A frame acting on a point: origin + (p . X, p . Y, p . Z).
X3 FromFrame(const V3& p, uint32_t frame) {
    const V3 o = ReadV3(frame);
    return {o[0] + Dot(Wide(p), ReadV3(frame + 12)), o[1] + Dot(Wide(p), ReadV3(frame + 24)),
            o[2] + Dot(Wide(p), ReadV3(frame + 36))};
}

uint32_t Count(uint32_t array) { return Read32(array + 4); }
uint32_t Grown(uint32_t count) { return count + static_cast<uint32_t>(S32(3 * count) / 8) + 32; }
uint32_t Element(uint32_t array, uint32_t bytes, uint32_t i) { return Read32(array) + bytes * i; }
bool Within(uint32_t array, uint32_t i) { return S32(i) >= 0 && S32(i) < S32(Count(array)); }

// A local array of `n` elements: count n, the growth rule's room, storage when n > 0.
void ReserveLocal(GuestContext* ctx, uint32_t array, uint32_t n, uint32_t bytes, uint32_t ret) {
    Write32(array, 0);
    Write32(array + 4, n);
    Write32(array + 8, Grown(n));
    if (S32(n) > 0) CallThiscall(ctx, ret, dyn_array_realloc, array, bytes);
}
// `n` uninitialised elements appended to a member array.
void AppendMember(GuestContext* ctx, uint32_t array, uint32_t n, uint32_t bytes, uint32_t ret) {
    Write32(array + 4, Count(array) + n);
    if (S32(Count(array)) > S32(Read32(array + 8))) {
        Write32(array + 8, Grown(Count(array)));
        CallThiscall(ctx, ret, dyn_array_realloc, array, bytes);
    }
}
// A member array emptied (no storage) and then `n` uninitialised elements appended.
void RefillMember(GuestContext* ctx, uint32_t array, uint32_t n, uint32_t bytes, uint32_t ret) {
    Write32(array + 4, 0);
    Write32(array + 8, 0);
    CallThiscall(ctx, ret, dyn_array_realloc, array, bytes);
    AppendMember(ctx, array, n, bytes, ret + 4);
}

// Bone frame `frame` = the transform of quaternion `quat` and position `pos`.
void BoneTransform(GuestContext* ctx, uint32_t frame, uint32_t quat, const V3& pos, uint32_t ret) {
    const uint32_t matrix = ctx->ebp - kLMatrix;
    CallThiscall(ctx, ret, quat_to_matrix4, quat, matrix);
    WriteF32(matrix + 12, pos[0]);
    WriteF32(matrix + 28, pos[1]);
    WriteF32(matrix + 44, pos[2]);
    CallCdecl(ctx, ret + 4, coords48_from_matrix34, frame, matrix);
}
// out = the slerp of the quaternions at a and b (cdecl, by address), then normalised.
void Slerp(GuestContext* ctx, uint32_t out, uint32_t a, uint32_t b, float alpha, uint32_t ret) {
    CallCdecl(ctx, ret, quat_slerp_f8590, out, a, b, F32Word(alpha));
    CallThiscall(ctx, ret + 8, quat_normalize, out);
}
V3 Lerp(const V3& a, const V3& b, float alpha) {
    V3 out;
    for (int c = 0; c < 3; ++c) out[c] = R(a[c] + double{alpha} * (double{b[c]} - a[c]));
    return out;
}

// A track usable for key k and its successor: times, rotations and positions present.
bool TrackHolds(uint32_t track, uint32_t k, uint32_t next) {
    const uint32_t rotations = Count(track + kTrackRotations), positions = Count(track + kTrackPositions);
    if (!Within(track + kTrackRotations, k) || !Within(track + kTrackRotations, next)) return false;
    if (S32(positions) < 1) return false;
    if (S32(positions) > 1 && (!Within(track + kTrackPositions, k) || !Within(track + kTrackPositions, next)))
        return false;
    return S32(rotations) >= 1;
}

struct Pose {
    uint32_t mesh, actor, pose, record, anim, keyed, group, n;
    bool tween;
    float t;
};

void ReferencePose(GuestContext* ctx, const Pose& s, uint32_t i, uint32_t frame) {
    const uint32_t bone = Element(s.mesh + kBones, kBoneBytes, i);
    BoneTransform(ctx, frame, bone + kBoneQuat, ReadV3(bone + kBonePos), kEntry + 0x3d0);
}
// The animation pass's reference pose: also the bone's cached pose.
void ReferencePoseCached(GuestContext* ctx, const Pose& s, uint32_t i, uint32_t frame) {
    const uint32_t bone = Element(s.mesh + kBones, kBoneBytes, i);
    CopyWords(Read32(s.record + kRecOrientations) + 16 * i, bone + kBoneQuat, 4);
    CopyWords(Read32(s.record + kRecPositions) + 12 * i, bone + kBonePos, 3);
    ReferencePose(ctx, s, i, frame);
}
void CachedPose(GuestContext* ctx, const Pose& s, uint32_t i, uint32_t frame) {
    BoneTransform(ctx, frame, Read32(s.record + kRecOrientations) + 16 * i,
                  ReadV3(Read32(s.record + kRecPositions) + 12 * i), kEntry + 0x3e0);
}
int32_t TrackOf(const Pose& s, uint32_t i) { return S32(Read32(Read32(s.record + kRecMap) + 4 * i)); }

void TweenPass(GuestContext* ctx, const Pose& s) {
    const float p72 = ReadF32(s.pose + kPoseSequencePos);
    // tree-check f32-rounding-unstored: alpha = f32(C1 - pose actor +72 / record +8), as the description gives it
    float alpha = R(double{ReadF32(kC1)} - double{p72} / ReadF32(s.record + kRecRate));
    const double rate = double{ReadF32(kC2)} / static_cast<double>(S32(Read32(s.keyed + kKeyedRate)));
    const bool in_range = !(alpha < ReadF32(kC0)) && !(alpha > ReadF32(kC1));  // NaN passes
    if (!(Read32(s.record + kRecTweenSeq) == Read32(s.pose + kPoseSequence) && in_range)) {
        WriteF32(s.record + kRecRate, R(rate));
        Write32(s.record + kRecTweenSeq, Read32(s.pose + kPoseSequence));
        alpha = 0;
    }
    for (uint32_t i = 0; i < s.n; ++i) {
        const uint32_t frame = Element(ctx->ebp - kLBones, 48, i);
        const int32_t j = TrackOf(s, i);
        if (j < 0) {
            CachedPose(ctx, s, i, frame);
            continue;
        }
        if (!Within(s.group + kGroupTracks, static_cast<uint32_t>(j))) {
            ReferencePose(ctx, s, i, frame);
            continue;
        }
        const uint32_t track = Element(s.group + kGroupTracks, kTrackBytes, static_cast<uint32_t>(j));
        if (!TrackHolds(track, 0, 0)) {
            ReferencePose(ctx, s, i, frame);
            continue;
        }
        const uint32_t qc = Read32(s.record + kRecOrientations) + 16 * i, pc = Read32(s.record + kRecPositions) + 12 * i;
        const uint32_t q0 = ctx->ebp - kLQb, q = ctx->ebp - kLQ;
        CopyWords(q0, Read32(track + kTrackRotations), 4);
        const V3 p0 = ReadV3(Read32(track + kTrackPositions));
        CallCdecl(ctx, kEntry + 0x400, quat_flip_to_nearest, q0, qc);
        Slerp(ctx, q, qc, q0, alpha, kEntry + 0x410);
        const V3 p = Lerp(ReadV3(pc), p0, alpha);
        CopyWords(qc, q, 4);
        WriteV3(pc, p);
        BoneTransform(ctx, frame, q, p, kEntry + 0x420);
    }
}

void AnimationPass(GuestContext* ctx, const Pose& s) {
    const float length = ReadF32(s.group + kGroupLength);
    for (uint32_t i = 0; i < s.n; ++i) {
        const uint32_t frame = Element(ctx->ebp - kLBones, 48, i);
        const int32_t j = TrackOf(s, i);
        if (j < 0 || !Within(s.group + kGroupTracks, static_cast<uint32_t>(j))) {
            ReferencePoseCached(ctx, s, i, frame);
            continue;
        }
        const uint32_t track = Element(s.group + kGroupTracks, kTrackBytes, static_cast<uint32_t>(j));
        const uint32_t times = Read32(track + kTrackTimes);
        const int32_t c = S32(Count(track + kTrackTimes));
        if (c < 1) {
            ReferencePoseCached(ctx, s, i, frame);
            continue;
        }
        auto time = [times](int32_t v) { return ReadF32(times + 4 * static_cast<uint32_t>(v)); };
        int32_t k = -1;
        for (int32_t v = 1; v < c; ++v)
            if (s.t < time(v)) {
                // tree-check signed-arithmetic-overflow: v counts from 1 up, so v - 1 is not negative
                k = v - 1;
                break;
            }
        // tree-check signed-arithmetic-overflow: c, the key count, is at least 1 here
        if (k == -1 && s.t < length) k = c - 1;
        int32_t next = 0;
        bool wrap = false;
        float alpha = 0;
        if (k == -1) {
            // Held at the end: the last key, exactly.
            // tree-check signed-arithmetic-overflow: c, the key count, is at least 1 here
            k = c - 1;
            // tree-check signed-arithmetic-overflow: c, the key count, is at least 1 here
            next = c - 1;
        } else {
            // tree-check signed-arithmetic-overflow: c is at least 1 and k lies in 0 .. c - 1, so neither c - 1 nor k + 1 passes c
            if (k < c - 1) {
                // tree-check signed-arithmetic-overflow: k lies below c - 1 here
                next = k + 1;
            } else {
                next = 0;
                wrap = true;
            }
            if (c == 1) k = next = 0;
            double span = wrap ? double{length} - time(k) : double{time(next)} - time(k);
            if (!wrap && span < ReadF32(kC0)) span = -span;
            // tree-check f32-rounding-unstored: alpha = f32((t - times[k]) / span), as the description gives it
            if (!(span <= ReadF32(kC3))) alpha = R((double{s.t} - time(k)) / span);
        }
        if (!TrackHolds(track, static_cast<uint32_t>(k), static_cast<uint32_t>(next))) {
            ReferencePoseCached(ctx, s, i, frame);
            continue;
        }
        const uint32_t qa = ctx->ebp - kLQa, qb = ctx->ebp - kLQb, q = ctx->ebp - kLQ;
        CopyWords(qa, Read32(track + kTrackRotations) + 16 * static_cast<uint32_t>(k), 4);
        CopyWords(qb, Read32(track + kTrackRotations) + 16 * static_cast<uint32_t>(next), 4);
        if (wrap) CallCdecl(ctx, kEntry + 0x430, quat_flip_to_nearest, qb, qa);
        Slerp(ctx, q, qa, qb, alpha, kEntry + 0x440);
        const uint32_t positions = Read32(track + kTrackPositions);
        V3 p = ReadV3(positions);
        if (S32(Count(track + kTrackPositions)) > 1)
            p = Lerp(ReadV3(positions + 12 * static_cast<uint32_t>(k)), ReadV3(positions + 12 * static_cast<uint32_t>(next)),
                     alpha);
        CopyWords(Read32(s.record + kRecOrientations) + 16 * i, q, 4);
        WriteV3(Read32(s.record + kRecPositions) + 12 * i, p);
        BoneTransform(ctx, frame, q, p, kEntry + 0x450);
    }
    Write32(s.record + kRecValid, 1);
}

// Steps 1 to 3 of the first half: the pose record, the count and the composite frame.
// Returns the pose state.
Pose FirstHalf(GuestContext* ctx) {
    Pose s{};
    s.mesh = ctx->esi;
    s.actor = Read32(ctx->ebp + kAActor);
    const uint32_t owner = Read32(s.actor + kActorOwner);
    s.pose = (Read8(s.actor + kActorFlags) & 0x40) && owner != 0 ? owner : s.actor;
    s.n = Count(s.mesh + kBones);
    const uint32_t id = (Read32(s.actor + kActorIndex) << 8) + kCacheIdTag;
    CallThiscall(ctx, kEntry + 0x60, mem_cache_get, kMemCache, id, 0u, ctx->ebp - kLItem, 8u);
    s.record = ctx->eax;
    if (s.record == 0) {
        CallThiscall(ctx, kEntry + 0x90, mem_cache_create_item, kMemCache, id, 0u, ctx->ebp - kLItem,
                     kRecHeader + 32 * s.n, 8u, 0u);
        s.record = ctx->eax;
        Write32(s.record + kRecMap, s.record + kRecHeader);
        Write32(s.record + kRecPositions, s.record + kRecHeader + 4 * s.n);
        Write32(s.record + kRecOrientations, s.record + kRecHeader + 16 * s.n);
        // +12 (the running tween's sequence) keeps what the cache memory held, as in the game.
        Write32(s.record + kRecValid, 0);
        Write32(s.record + kRecRate, 0);
        Write32(s.record + kRecAnim, 0);
    }
    uint32_t m = Read32(Read32(ctx->ebp + kACount));
    if (S32(m) > S32(Read32(s.mesh + kVertexCount))) m = Read32(s.mesh + kVertexCount);
    Write32(ctx->ebp - kLM, m);

    const float scale = (Read8(s.pose + kPoseScaleFlags) & 0x10) ? ReadF32(kC1) : ReadF32(s.actor + kActorDrawScale);
    const uint32_t record = ctx->ebp - kLScale;
    WriteF32(record, R(double{scale} * ReadF32(s.mesh + kMeshScale)));
    WriteF32(record + 4, -R(double{scale} * ReadF32(s.mesh + kMeshScale + 4)));
    WriteF32(record + 8, R(double{scale} * ReadF32(s.mesh + kMeshScale + 8)));
    Write32(record + 12, 0);
    Write8(record + 16, 0);
    const uint32_t f = ctx->ebp - kLF;
    CopyWords(f, ctx->ebp + kAFrame, 12);
    for (uint32_t c = 0; c < 3; ++c)
        WriteF32(f + 4 * c, R(double{ReadF32(f + 4 * c)} - (double{ReadF32(s.actor + kActorLocation + 4 * c)} +
                                                           ReadF32(s.actor + kActorOffset + 4 * c))));
    CopyWords(ctx->ebp - kLRot, s.actor + kActorRotation, 3);
    CallThiscall(ctx, kEntry + 0x160, coords48_rotate_yaw_pitch_roll, f, ctx->ebp - kLRot);
    CopyWords(ctx->ebp - kLRot, s.mesh + kMeshRotation, 3);
    CallThiscall(ctx, kEntry + 0x180, coords48_rotate_yaw_pitch_roll, f, ctx->ebp - kLRot);
    CallThiscall(ctx, kEntry + 0x190, coords48_apply_axis, f, record);
    return s;
}

// Step 4 to 8: the animation object, the bone frames and the chaining.
void BonePoses(GuestContext* ctx, Pose& s) {
    if (Read32(s.pose + kPoseAnim) == 0 && Read32(s.mesh + kDefaultAnim) != 0)
        Write32(s.pose + kPoseAnim, Read32(s.mesh + kDefaultAnim));
    s.anim = Read32(s.pose + kPoseAnim);
    if (s.anim != 0) {
        CallThiscall(ctx, kEntry + 0x1c0, VirtualTarget(s.anim, kAnimKeyedSlot), s.anim, Read32(s.pose + kPoseSequence));
        s.keyed = ctx->eax;
        CallThiscall(ctx, kEntry + 0x1d0, VirtualTarget(s.anim, kAnimGroupSlot), s.anim, Read32(s.pose + kPoseSequence));
        s.group = ctx->eax;
        if (s.keyed != 0 && s.group != 0) {
            float f = ReadF32(s.pose + kPoseSequencePos);
            if (f < ReadF32(kC0)) f = ReadF32(kC0);
            else if (f >= ReadF32(kC1)) f = ReadF32(kC1);
            // tree-check f32-rounding-unstored: the sequence time t is rounded to f32 as the description gives it
            s.t = R(double{f} * ReadF32(s.group + kGroupLength));
        }
    }
    s.tween = ReadF32(s.pose + kPoseSequencePos) < ReadF32(kC0) && Read32(s.record + kRecValid) != 0;

    ReserveLocal(ctx, ctx->ebp - kLBones, s.n, 48, kEntry + 0x200);
    HostUnwindActionEnter(ctx, 0xf9500, ctx->ebp - kLBones);

    if (s.anim != 0 && s.group != 0 && s.anim != Read32(s.record + kRecAnim)) {
        const uint32_t map = Read32(s.record + kRecMap);
        const int32_t tracks = S32(Count(s.group + kGroupTracks));
        const int32_t names = S32(Count(s.anim + kAnimNamePairs));
        for (uint32_t i = 0; i < s.n; ++i) {
            Write32(map + 4 * i, 0xFFFFFFFFu);
            const uint32_t name = Read32(Element(s.mesh + kBones, kBoneBytes, i));
            // The scan also stops at the end of the name pairs: a sequence with more tracks
            // than the object has names is not read past them.
            for (int32_t j = 0; j < tracks && j < names; ++j)
                if (name == Read32(Element(s.anim + kAnimNamePairs, 12, static_cast<uint32_t>(j)))) {
                    Write32(map + 4 * i, static_cast<uint32_t>(j));
                    break;
                }
        }
        Write32(s.record + kRecAnim, s.anim);
    }

    const bool keyed = s.keyed != 0 && s.group != 0;
    if (s.anim != 0 && s.keyed == 0 && s.tween) {
        for (uint32_t i = 0; i < s.n; ++i) CachedPose(ctx, s, i, Element(ctx->ebp - kLBones, 48, i));
    } else if (s.anim != 0 && keyed && s.tween) {
        TweenPass(ctx, s);
    } else if (s.anim != 0 && keyed && S32(Count(s.group + kGroupTracks)) != 0) {
        AnimationPass(ctx, s);
    } else {
        // No animation, no sequence, a sequence without a group or tracks: the reference pose.
        for (uint32_t i = 0; i < s.n; ++i) ReferencePose(ctx, s, i, Element(ctx->ebp - kLBones, 48, i));
    }

    for (uint32_t i = 1; S32(i) < S32(s.n); ++i) {
        const uint32_t p = Read32(Element(s.mesh + kBones, kBoneBytes, i) + kBoneParent);
        // A bone that is its own parent reports line 540; when the report returns, the bone
        // is chained to itself as the game goes on to do.
        if (p == i) CallCdecl(ctx, kEntry + 0x500, guest_assert_fail, kAssertExpression, kAssertFile, kParentIsSelfLine);
        if (p >= s.n) continue;  // a parent outside the bones: left unchained
        const uint32_t child = Element(ctx->ebp - kLBones, 48, i);
        CallThiscall(ctx, kEntry + 0x520, coords_compose_transposed, child, ctx->ebp - kLFrame,
                     Element(ctx->ebp - kLBones, 48, p));
        CopyWords(child, ctx->ebp - kLFrame, 12);
    }
}

// Steps 1 to 3 of the second half: joints, influence counts, skinning into the accumulator.
void SkinToAccumulator(GuestContext* ctx, const Pose& s) {
    const uint32_t mesh = s.mesh, f = ctx->ebp - kLF;
    const V3 mo = ReadV3(mesh + kMeshOffset);
    if (Read32(mesh + kRefreshJoints) != 0) {
        // The joint array's reallocation returns after the entry 0xfa96e, its five spurious
        // instructions and the push of the element size.
        RefillMember(ctx, mesh + kJoints, s.n, 12, kEntry + 0xc60);
        RefillMember(ctx, mesh + kParents, s.n, 4, kEntry + 0xc80);
        for (uint32_t i = 0; i < s.n; ++i) {
            Write32(Element(mesh + kParents, 4, i), Read32(Element(mesh + kBones, kBoneBytes, i) + kBoneParent));
            WriteV3(Element(mesh + kJoints, 12, i),
                    Round(IntoFrame(Minus(Wide(ReadV3(Element(ctx->ebp - kLBones, 48, i))), Wide(mo)), f)));
        }
    }
    const uint32_t vertices = Read32(mesh + kVertexCount);
    auto each_influence = [&](auto&& use) {
        for (uint32_t b = 0; S32(b) < S32(Count(mesh + kRuns)); ++b) {
            const uint32_t run = Element(mesh + kRuns, 8, b);
            const uint32_t first = Read16(run), number = Read16(run + 2);
            for (uint32_t k = first; k < first + number; ++k) {
                if (!Within(mesh + kPairs, k) || !Within(mesh + kOffsets, k)) continue;
                const uint32_t pair = Element(mesh + kPairs, 4, k);
                use(b, k, Read16(pair), Read16(pair + 2));
            }
        }
    };
    if (Read32(mesh + kBuildInfluences) != 0 && Count(mesh + kInfluences) == 0) {
        AppendMember(ctx, mesh + kInfluences, vertices, 1, kEntry + 0xd00);
        const uint32_t counters = ctx->ebp - kLCounters;
        ReserveLocal(ctx, counters, vertices, 4, kEntry + 0xd20);
        HostUnwindActionEnter(ctx, 0x1a5b0, counters);
        for (uint32_t v = 0; S32(v) < S32(vertices); ++v) Write32(Element(counters, 4, v), 0);
        each_influence([&](uint32_t, uint32_t, uint32_t v, uint32_t w) {
            // The 16-bit weight converts exactly; it is stored nowhere, so it stays at x87 precision.
            if (S32(v) < S32(vertices) && static_cast<double>(w) != ReadF32(kC0))
                Write32(Element(counters, 4, v), Read32(Element(counters, 4, v)) + 1);
        });
        for (uint32_t v = 0; S32(v) < S32(vertices); ++v)
            Write8(Element(mesh + kInfluences, 1, v), static_cast<uint8_t>(std::min<uint32_t>(Read32(Element(counters, 4, v)), 255)));
        Write32(counters + 4, 0);
        Write32(counters + 8, 0);
        CallThiscall(ctx, kEntry + 0xd80, dyn_array_realloc, counters, 4u);
        HostUnwindActionLeave(ctx);
        CallThiscall(ctx, kEntry + 0xd90, dyn_array_destroy_elem4_b, counters);
    }
    const uint32_t m = Read32(ctx->ebp - kLM), accum = ctx->ebp - kLAccum;
    // A negative count (outside the method's contract) makes an empty accumulator, so that
    // its destructor's count check holds; nothing is written and the count goes back as it is.
    ReserveLocal(ctx, accum, S32(m) > 0 ? m : 0, 12, kEntry + 0xdc0);
    HostUnwindActionEnter(ctx, 0x58f60, accum);
    for (uint32_t i = 0; S32(i) < S32(m); ++i) WriteV3(Element(accum, 12, i), {0, 0, 0});
    each_influence([&](uint32_t b, uint32_t k, uint32_t v, uint32_t w) {
        if (!(S32(v) < S32(m)) || b >= s.n) return;
        const double weight = double{ReadF32(kC4)} * static_cast<double>(w);
        const X3 p = FromFrame(ReadV3(Element(mesh + kOffsets, 12, k)), Element(ctx->ebp - kLBones, 48, b));
        const uint32_t a = Element(accum, 12, v);
        V3 sum = ReadV3(a);
        for (int c = 0; c < 3; ++c) sum[c] = R(sum[c] + weight * p[c]);
        WriteV3(a, sum);
    });
}

// Step 5: the attachment frame at +668. Its calls, and the exit's, come after the output
// loop's entry 0xfae4e and return after it.
void AttachmentFrame(GuestContext* ctx, const Pose& s) {
    const uint32_t mesh = s.mesh, f = ctx->ebp - kLF, t2 = ctx->ebp - kLT2, g = ctx->ebp - kLG;
    const uint32_t bone = Read32(mesh + kAttachBone);
    if (S32(bone) < 0 || bone >= s.n) return;
    const V3 mo = ReadV3(mesh + kMeshOffset);
    CallThiscall(ctx, kEntry + 0x1200, coords_compose_transposed, mesh + kAttachFrame, t2,
                 Element(ctx->ebp - kLBones, 48, bone));
    const V3 origin = ReadV3(t2), x = ReadV3(t2 + 12), y = ReadV3(t2 + 24), z = ReadV3(t2 + 36);
    const double c = ReadF32(kC0);
    const X3 o = IntoFrame(Minus(Wide(origin), Wide(mo)), f);
    const X3 p1 = {origin[0] + (x[0] + c * (double{x[2]} + x[1])), origin[1] + (y[0] + c * (double{y[2]} + y[1])),
                   origin[2] + (z[0] + c * (double{z[2]} + z[1]))};
    const X3 p3 = {origin[0] + (x[2] + c * (double{x[1]} + x[0])), origin[1] + (y[2] + c * (double{y[1]} + y[0])),
                   origin[2] + (z[2] + c * (double{z[1]} + z[0]))};
    // D1 and N1 x D3 are stored for the normalisations; D3 and O are not until G.
    WriteV3(ctx->ebp - kLV1, Round(Minus(IntoFrame(Minus(p1, Wide(mo)), f), o)));
    const X3 d3 = Minus(IntoFrame(Minus(p3, Wide(mo)), f), o);
    CallThiscall(ctx, kEntry + 0x1280, vector3_length_normalize, ctx->ebp - kLV1, ctx->ebp - kLV2);
    const V3 n1 = ReadV3(ctx->ebp - kLV2);
    WriteV3(ctx->ebp - kLV3, Cross(n1, d3));
    CallThiscall(ctx, kEntry + 0x12a0, vector3_length_normalize, ctx->ebp - kLV3, ctx->ebp - kLV4);
    const V3 n2 = ReadV3(ctx->ebp - kLV4);
    WriteV3(g, Round(o));
    WriteV3(g + 12, n1);
    WriteV3(g + 24, {-n2[0], -n2[1], -n2[2]});
    WriteV3(g + 36, Cross(n1, Wide(n2)));
    CopyWords(mesh + kAttachOut, kIdentityFrame, 12);
    CallThiscall(ctx, kEntry + 0x12e0, coords48_transform_by_coords48, mesh + kAttachOut, g);
}

// The routine; entry 1 is 0xfae4e (below).
void SkinVerticesBody(GuestContext* ctx, int entry) {
    Pose s{};
    if (entry == 1) goto output_loop;
    GuardFrameEnter(ctx, kFrameHandler, kLocals);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp - kLMesh, ctx->esi);
    SetTryState(ctx, 0);
    s = FirstHalf(ctx);
    BonePoses(ctx, s);
    SkinToAccumulator(ctx, s);
    Write32(ctx->ebp - kLRecord, s.record);
    Write32(ctx->ebp - kLBoneCount, s.n);
    // Step 4: F2 = F with the mesh offset added back to its origin; the loop keeps the out
    // pointer in edi and the vertex index in ebx.
    CopyWords(ctx->ebp - kLF2, ctx->ebp - kLF, 12);
    for (uint32_t c = 0; c < 3; ++c)
        WriteF32(ctx->ebp - kLF2 + 4 * c, R(double{ReadF32(ctx->ebp - kLF2 + 4 * c)} + ReadF32(ctx->esi + kMeshOffset + 4 * c)));
    ctx->edi = Read32(ctx->ebp + kAOut);
    ctx->ebx = 0;
output_loop:
    // 0xfae4e: ebp = the frame, esi = the mesh, edi = the out pointer, ebx = the index.
    while (S32(ctx->ebx) < S32(Read32(ctx->ebp - kLM))) {
        WriteV3(ctx->edi, Round(IntoFrame(Wide(ReadV3(Element(ctx->ebp - kLAccum, 12, ctx->ebx))), ctx->ebp - kLF2)));
        ctx->edi += Read32(ctx->ebp + kAStride);
        ++ctx->ebx;
        YieldCheck(ctx);
    }
    Write32(Read32(ctx->ebp + kACount), Read32(ctx->ebp - kLM));
    s.mesh = ctx->esi;
    s.n = Read32(ctx->ebp - kLBoneCount);
    s.record = Read32(ctx->ebp - kLRecord);
    AttachmentFrame(ctx, s);
    // Step 6: the lock the lookup or creation took is lowered; the local arrays go. Only this
    // exit lowers it: an error unwinding through the routine leaves the item locked, as the
    // game's unwind steps do.
    {
        const uint32_t item = Read32(ctx->ebp - kLItem);
        Write32(item + kItemCost, Read32(item + kItemCost) - kLockStep);
    }
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, kEntry + 0x1400, dyn_array_destroy_elem12_b_58f60, ctx->ebp - kLAccum);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, kEntry + 0x1410, dyn_array_destroy_elem48, ctx->ebp - kLBones);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 64);
}
}  // namespace
}  // namespace guest

// this-call (vertex out, stride, CoordsFrame by value, actor, &count), ret 64: no result.
GUEST_FUNCTION(0xf9d30, object716_skin_vertices) { guest::SkinVerticesBody(ctx, 0); }
// Bytes decoded from inside the emptying of the joint array: their operands are not known.
GUEST_UNTRANSLATED_ENTRY(0xfa96e, object716_skin_vertices_fa96e);
// One spurious byte addition (al into the byte at eax), then the head of the output loop,
// with the routine's guard frame (try state 0) and its two unwind actions (the bone frames,
// then the accumulator) as the loop has them: ebp = the frame, esi = the mesh, edi = the
// out pointer, ebx = the vertex index.
GUEST_ENTRY(0xfae4e, object716_skin_vertices_fae4e) {
    guest::Write8(ctx->eax, static_cast<uint8_t>(guest::Read8(ctx->eax) + guest::Lo8(ctx->eax)));
    guest::SkinVerticesBody(ctx, 1);
}
// The catch funclets: both chosen slots lie beyond 128 bytes of ebp, so the rethrow is 29
// bytes long and its throw returns to the name funclet behind it.
GUEST_RETHROW_FUNCLET(0xfb467, object716_skin_vertices_rethrow_funclet, -static_cast<int32_t>(guest::kLCaught),
                      -static_cast<int32_t>(guest::kLThrown), eax, ecx, 0xfb484);
GUEST_FUNCTION(0xfb484, object716_skin_vertices_unwind_funclet) {
    guest::GuardUnwindObjectFunclet<0xfb484, 0x252c34, -static_cast<int32_t>(guest::kLMesh)>(ctx, object_full_name, error_history_append_unwind,
                                                              guest_cxx_throw);
}
