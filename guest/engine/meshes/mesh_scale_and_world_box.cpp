// Three virtual methods of a mesh class: the scale with the scaled radius, the swap of the
// two 16-bit indices of every index record (logged), and the box the mesh occupies for an
// actor.
// Floats load as doubles and round to f32 where the guest stores. The swap's frame handler
// and catch slots are not known here: it runs under a host guard that appends its name text
// and the mesh's full name when an exception passes, and its funclet entries stay
// untranslated (nothing reaches them). The world box's frame is laid out here (its own
// layout is not known); return addresses are chosen inside each routine.
#include "guest/engine/maths/frame_words.h"

GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x51e70, coords48_transform_frame);
GUEST_EXTERN(0x57d00, box_expanded_by);
GUEST_EXTERN(0x60f10, box_to_frame_local);

namespace guest {
namespace {
// The mesh.
constexpr uint32_t kMeshName = 32, kMeshBox = 40, kMeshRadius = 80, kMeshScale = 296, kMeshOrigin = 308,
                   kMeshRotation = 320, kIndexRecords = 384, kIndexRecordCount = 388, kScaledRadius = 452;
constexpr uint32_t kIndexRecordBytes = 8;
// The actor.
constexpr uint32_t kActorLocation = 620, kActorRotation = 632, kActorScale = 824, kActorOffset = 840,
                   kActorDrawBits = 916;
constexpr uint32_t kFixedScaleBit = 0x10;
// Image values.
constexpr uint32_t kSignReference = 0x22a038;  // f32: below it (or unordered) a value counts as negative
constexpr uint32_t kRadiusFactor = 0x252b54;   // f32
constexpr uint32_t kFixedScale = 0x24d234;     // f32: the actor's scale when its bit 0x10 is set
constexpr uint32_t kLogDevice = 0x296190, kNameEntries = 0x381030;  // the name table's entry array; texts at +12
constexpr uint32_t kSwapFormat = 0x252b90, kSwapName = 0x252b58, kFullNameFormat = 0x22a69c;
constexpr uint32_t kBoxWords = 7, kBoxMax = 12, kBoxValid = 24;

double F32At(uint32_t address) { return ReadF32(address); }
double Magnitude(uint32_t address) {
    const double v = F32At(address);
    return v >= F32At(kSignReference) ? v : -v;
}

// The world box's frame: B, C (28 bytes each), F, G, H (48 each) and s below ebp; esi = the
// mesh, edi = the actor. Entry 1 (0xf8d30) lies inside the scaled box's computation: it runs
// that computation whole, with B and s in their locals (it reads only them, so the bounds
// already stored come out the same); entry 2 (0xf8e3c) is where the actor's rotation has
// been applied to G, its call returned. Both with the frame built and esi, edi loaded.
constexpr uint32_t kB = 28, kC = 56, kF = 104, kG = 152, kH = 200, kS = 204, kWorldBoxLocals = 204;
uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }

void MeshWorldBoxBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto scaled_box;
    if (entry == 2) goto placed;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kWorldBoxLocals;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 12);
    CopyWords(Local(ctx, kB), ctx->esi + kMeshBox, kBoxWords);
    Write32(Local(ctx, kS), Read32((Read8(ctx->edi + kActorDrawBits) & kFixedScaleBit) ? kFixedScale
                                                                                          : ctx->edi + kActorScale));
scaled_box:
    for (uint32_t o = 0; o < 12; o += 4) {
        const double origin = F32At(ctx->esi + kMeshOrigin + o);
        const double scale = F32At(ctx->esi + kMeshScale + o) * F32At(Local(ctx, kS));
        WriteF32(Local(ctx, kC) + o, static_cast<float>((F32At(Local(ctx, kB) + o) - origin) * scale));
        WriteF32(Local(ctx, kC) + kBoxMax + o,
                 static_cast<float>((F32At(Local(ctx, kB) + kBoxMax + o) - origin) * scale));
    }
    Write8(Local(ctx, kC) + kBoxValid, 1);
    CallThiscall(ctx, 0xf8dc8, box_expanded_by, Local(ctx, kC), Local(ctx, kB), kOneWord);
    CopyWords(Local(ctx, kF), kIdentityFrame, 12);
    CallThiscall(ctx, 0xf8e10, coords48_unrotate_roll_pitch_yaw, Local(ctx, kF), ctx->esi + kMeshRotation);
    CopyWords(Local(ctx, kG), Local(ctx, kF), 12);
    CallThiscall(ctx, 0xf8e3d, coords48_unrotate_roll_pitch_yaw, Local(ctx, kG), ctx->edi + kActorRotation);
placed:
    CopyWords(Local(ctx, kH), Local(ctx, kG), 12);
    for (uint32_t o = 0; o < 12; o += 4)
        WriteF32(Local(ctx, kH) + o,
                 static_cast<float>(F32At(ctx->edi + kActorLocation + o) + F32At(ctx->edi + kActorOffset + o)));
    CallThiscall(ctx, 0xf8e95, coords48_transform_frame, Local(ctx, kH), Local(ctx, kF));
    CallThiscall(ctx, 0xf8ebc, box_to_frame_local, Local(ctx, kB), Read32(ctx->ebp + 8), Local(ctx, kF));
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
}
}  // namespace
}  // namespace guest

using namespace guest;

// this-call (x, y, z), ret 12: stores the scale; the scaled radius is the image's factor
// times the radius times the largest magnitude (taken z, y, x).
GUEST_FUNCTION(0xf8a70, mesh_set_scale) {
    for (uint32_t i = 0; i < 3; ++i) Write32(ctx->ecx + kMeshScale + 4 * i, Arg(ctx, i));
    double largest = Magnitude(ctx->esp + 12);
    const double y = Magnitude(ctx->esp + 8), x = Magnitude(ctx->esp + 4);
    if (y > largest) largest = y;
    if (x > largest) largest = x;
    WriteF32(ctx->ecx + kScaledRadius,
             static_cast<float>(F32At(kRadiusFactor) * (F32At(ctx->ecx + kMeshRadius) * largest)));
    return Ret(ctx, 12);
}

// this-call, no arguments: exchanges the u16 at +0 and +2 of every index record (the count
// read on each pass), then logs the mesh's name once, also for no records. esi = this, edi =
// the record index.
GUEST_FUNCTION(0xf8bc0, mesh_swap_index_pairs) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kSwapName, kFullNameFormat, ctx->esi);
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kIndexRecordCount)); ++ctx->edi) {
        const uint32_t record = Read32(ctx->esi + kIndexRecords) + kIndexRecordBytes * ctx->edi;
        const uint32_t first = Read16(record);
        Write16(record, Read16(record + 2));
        Write16(record + 2, first);
        YieldCheck(ctx);
    }
    const uint32_t name = Read32(Read32(kNameEntries) + 4 * Read32(ctx->esi + kMeshName)) + 12;
    CallCdecl(ctx, 0xf8c3a, output_device_logf, Read32(kLogDevice), kSwapFormat, name);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xf8c4f, mesh_swap_index_pairs_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf8c63, mesh_swap_index_pairs_unwind_funclet);

// this-call (out box, actor), ret 8: eax = out, the local box about the mesh's origin,
// scaled per axis by the mesh's scale times the actor's (negative scales not re-sorted),
// grown by 1.0, and taken into the frame of the mesh's and the actor's rotation at the
// actor's location plus its offset.
GUEST_FUNCTION(0xf8ca0, mesh_world_box) {
    MeshWorldBoxBody(ctx, 0);
    return Ret(ctx, 8);
}
GUEST_ENTRY(0xf8d30, mesh_world_box_f8d30) {
    MeshWorldBoxBody(ctx, 1);
    return Ret(ctx, 8);
}
GUEST_ENTRY(0xf8e3c, mesh_world_box_f8e3c) {
    MeshWorldBoxBody(ctx, 2);
    return Ret(ctx, 8);
}
