// The height-grid actor's load fix-up: the actor moved to its grid's centre when it lies
// too far from it (with two log lines), the heights of older saved data moved from their
// u16 array into a new 16-bit height texture, and the actor's flag 0x40000 cleared.
// Floats load as doubles and combine in double in the guest's order; they round to f32
// where the guest stores. The frame handler and catch slots are not known here: the fix-up
// runs under a host guard that appends its name text when an exception passes, and its
// funclet entries stay untranslated (nothing reaches them). The frame is laid out here;
// return addresses are chosen inside the routine.
#include "guest/engine/maths/frame_words.h"
#include "guest/engine/height_grid/height_grid.h"
#include "guest/engine/textures/texture.h"

GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x1c280, vector3_transform_point_by_coords48);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x3e960, object_construct);
GUEST_EXTERN(0x69260, object_property_flag_update);
GUEST_EXTERN(0xf0b30, object204_checked_cast);

namespace guest {
namespace {
constexpr uint32_t kFixupName = 0x2536e4;
constexpr uint32_t kFarFromCentreText = 0x253784, kCentreFormat = 0x253730, kTextureNameFormat = 0x253714,
                   kEmptyText = 0x2298a8;
constexpr uint32_t kLogDeviceGlobal = 0x296190, kNameEntriesGlobal = 0x381030;
constexpr uint32_t kRecentreLimit = 0x245000;  // f32: the squared distance from the centre that moves the actor
constexpr uint32_t kCentreHeight = 0x46FFFE00;  // 32767.0f, an immediate of the code
constexpr uint32_t kObjectName = 32, kObjectOuter = 24, kNameEntryText = 12;
constexpr uint32_t kLegacyFlag = 0x40000;
constexpr uint32_t kTextureSizeSlot = 26, kTextureAfterSizeSlot = 8;
constexpr uint8_t kSixteenBitFormat = 10;
// Frame: FramePointerEnter with these locals, then the host guard; esi = the actor.
constexpr uint32_t kGridCentre = 12, kWorldCentre = 24, kTextureName = 36, kNameWord = 40, kLocals = 40;

double F32At(uint32_t address) { return ReadF32(address); }

// The centre of the grid: the point (W / 2, H / 2, 32767) (integer halves) through the
// grid-to-world frame. An actor farther from it than the limit (squared, strictly) moves
// there, logged.
void MoveToCentre(GuestContext* ctx) {
    const uint32_t b = ctx->ebp, grid = b - kGridCentre, world = b - kWorldCentre,
                   location = ctx->esi + kGridActorLocation;
    WriteF32(grid, static_cast<float>(S32(Read32(ctx->esi + kGridWidth)) / 2));
    WriteF32(grid + 4, static_cast<float>(S32(Read32(ctx->esi + kGridHeight)) / 2));
    Write32(grid + 8, kCentreHeight);
    CallCdecl(ctx, 0x105338, vector3_transform_point_by_coords48, ctx->esi + kGridToWorld, grid, world);
    double q = 0;
    for (uint32_t c = 0; c < 12; c += 4) {
        // The description stores no difference: d stays at x87 precision.
        const double d = F32At(location + c) - F32At(world + c);
        q += d * d;
    }
    if (!(q > F32At(kRecentreLimit))) return;
    const uint32_t log = Read32(kLogDeviceGlobal);
    CallCdecl(ctx, 0x1053a4, output_device_logf, log, kFarFromCentreText);
    ctx->esp -= 24;  // the centre's coordinates as doubles
    for (uint32_t c = 0; c < 3; ++c) WriteF64(ctx->esp + 8 * c, F32At(world + 4 * c));
    PushArgs(ctx, log, kCentreFormat);
    Call(ctx, 0x1053d6, output_device_logf);
    ctx->esp += 32;
    CopyWords(location, world, 3);
}

// The legacy heights into a new texture named after the actor (outer: the outer of the
// object at +504), format 10 and the grid's size; then the array emptied. When no texture
// could be made (the construction gave 0), +1080 is 0 and the heights stay in their array:
// the guest would write into and call through address 0.
void MoveLegacyHeights(GuestContext* ctx) {
    const uint32_t b = ctx->ebp, actor = ctx->esi, text = b - kTextureName, name = b - kNameWord;
    const uint32_t name_entry = Read32(Read32(kNameEntriesGlobal) + 4 * Read32(actor + kObjectName));
    CallCdecl(ctx, 0x10543d, wide_string_printf, text, kTextureNameFormat, name_entry + kNameEntryText);
    const uint32_t characters = Read32(text + 4) != 0 ? Read32(text) : kEmptyText;
    CallThiscall(ctx, 0x105458, name_find_or_add, name, characters, 1u);
    CallThiscall(ctx, 0x105463, wide_string_destroy, text);
    ClassGetInline(ctx, kObject204Class, 0x105479, 0x105483);
    const uint32_t outer = Read32(Read32(actor + kGridActorLevelActor) + kObjectOuter);
    CallCdecl(ctx, 0x1054a2, object_construct, ctx->eax, outer, Read32(name), 0u, 0u, Read32(kErrorDeviceGlobal));
    CallCdecl(ctx, 0x1054ab, object204_checked_cast, ctx->eax);
    const uint32_t texture = ctx->eax;
    Write32(actor + kGridHeightTexture, texture);
    if (texture == 0) return;
    Write8(texture + kTextureFormat, kSixteenBitFormat);
    const uint32_t w = Read32(actor + kGridWidth), h = Read32(actor + kGridHeight);
    CallThiscall(ctx, 0x1054d0, VirtualTarget(texture, kTextureSizeSlot), texture, w, h);
    CallThiscall(ctx, 0x1054dc, VirtualTarget(texture, kTextureAfterSizeSlot), texture);
    // H * W * 2 bytes, whatever the array's count: words first, then the bytes left.
    const uint32_t bytes = h * w * 2, legacy = actor + kGridLegacyHeights;
    ctx->esi = Read32(legacy);
    ctx->edi = Read32(Read32(texture + kTextureLevels) + kLevelByteArray);
    ctx->ecx = bytes >> 2;
    GuestRepMovs(ctx, 4);
    ctx->ecx = bytes & 3;
    GuestRepMovs(ctx, 1);
    ctx->esi = actor;
    Write32(legacy + 4, 0);
    Write32(legacy + 8, 0);
    CallThiscall(ctx, 0x105521, dyn_array_realloc, legacy, 2u);
}
}  // namespace
}  // namespace guest

using namespace guest;

// this-call, no argument: the virtual post-load step of the height-grid actor.
GUEST_FUNCTION(0x1052e0, height_grid_post_load_fixup) {
    FramePointerEnter(ctx, kLocals);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kFixupName);
    CallThiscall(ctx, 0x105305, object_property_flag_update, ctx->esi);
    MoveToCentre(ctx);
    if (Read32(ctx->esi + kGridLegacyHeights + 4) != 0) MoveLegacyHeights(ctx);
    Write32(ctx->esi + kGridActorFlags, Read32(ctx->esi + kGridActorFlags) & ~kLegacyFlag);
    HostGuardLeave(ctx);
    FramePointerLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x10555c, height_grid_post_load_fixup_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x105570, height_grid_post_load_fixup_unwind_funclet);
