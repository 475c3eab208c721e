// One actor drawn into a view by its kind, from the renderer's second source file: the draw
// flag word of an actor (its style, flag word, owner and the view), the actor drawing routine
// (a screen-aligned sprite tile with its animation frame and colour, the actor's model with
// the models of its attached actors, the item sprites and item models of its item source,
// its mesh, or the particle emitter of kind 13), and the single-actor draw through a
// temporary draw record on the guest stack.
// Floats combine at x87 precision (double here) and round to f32 where the guest stores or
// pushes them. The frame layouts below the guards' registrations (the guards fix only their
// catch slots), the registers the routines keep and the return addresses of their calls are
// chosen here, each inside its routine, in the order of its steps. The guards' funclets are
// in actor_draw_guards.cpp.
#include "guest/game/view_rendering/view_render.h"
#include "platform/log.h"

GUEST_EXTERN(0x84920, value_stack_push_notify);
GUEST_EXTERN(0x849f0, value_stack_pop_notify);
GUEST_EXTERN(0x154500, actor_mesh_draw);        // an actor's model (mesh object +772) in a view
GUEST_EXTERN(0x155d20, particle_emitter_draw);  // the particles of a kind-13 actor
GUEST_EXTERN(0x167de0, actor_mesh_draw_in_view);
GUEST_EXTERN(0x7cf70, vector_frame_solve);
GUEST_EXTERN(0x536b0, named_object_lookup_log);
GUEST_EXTERN(0x82a30, linked48_member_2524_is_13_to_15);
GUEST_EXTERN(0x146f00, vec_float_helper_146f00);
GUEST_EXTERN(0x14ae80, object_float480_one_minus_ratio);  // the actor's used-up life fraction
GUEST_EXTERN(0x69bb0, class_get_actor1172_b);
GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x69ac0, actor_member752_or_self);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x18e9bc, crt_ftol);  // the truncating conversion
GUEST_EXTERN(0x163d10, actor_draw_record_prepare);

namespace guest {
namespace {
using namespace view_render;

double F(uint32_t a) { return ReadF32(a); }
float F32(double v) { return static_cast<float>(v); }

// ---- the draw flag word ----

// Its bits, by what sets them: the style bytes 2, 3 (or a bit-2 actor or owner), 4 and 5;
// bits 3 and 6 of the actor's flag word, and its bit 7 clear; drawn without lights (bit 0 of
// the flag word, a view other than the lit one, or the lit view with scene lighting off).
constexpr uint32_t kPolyStyle2 = 0x2, kPolyStyle3 = 0x4, kPolyStyle4 = 0x40, kPolyStyle5 = 0x20000,
                   kPolyFlag3 = 0x800, kPolyFlag6 = 0x10, kPolyFlag7Clear = 0x4000, kPolyUnlit = 0x400000;
// The actor's flag word bits read: 0 (unlit), 2 (the style-3 bit, also read from the owner),
// 3, 6 and 7.
constexpr uint32_t kFlagWordUnlit = 0x1, kFlagWordBit2 = 0x4, kFlagWordBit3 = 0x8, kFlagWordBit6 = 0x40,
                   kFlagWordBit7 = 0x80;

// Step 1: the style's bits.
uint32_t StyleBits(uint32_t actor) {
    const uint8_t style = Read8(actor + kActorStyle);
    if (style == 2) return kPolyStyle2;
    if (style == 3) return kPolyStyle3;
    if (style == 5) return kPolyStyle5;
    const uint32_t owner = Read32(actor + kActorOwner);
    if ((Read8(actor + kActorDrawFlags) & kFlagWordBit2) != 0 ||
        (owner != 0 && (Read8(owner + kActorDrawFlags) & kFlagWordBit2) != 0))
        return kPolyStyle3;
    return style == 4 ? kPolyStyle4 : 0;
}
}  // namespace

// Body of actor_poly_flags. Entry 1 (0x1635bc) joins at step 2 with esi = the actor, eax =
// the style's bits and the saved esi on the stack (the ViewFrame at [esp+8]).
static void actor_poly_flags_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto flag_word;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->eax;
    ctx->eax = StyleBits(ctx->esi);
flag_word:  // 0x1635bc
    {
        const uint32_t w = Read32(ctx->esi + kActorDrawFlags);
        if ((w & kFlagWordBit3) != 0) ctx->eax |= kPolyFlag3;
        if ((w & kFlagWordBit6) != 0) ctx->eax |= kPolyFlag6;
        if ((w & kFlagWordBit7) == 0) ctx->eax |= kPolyFlag7Clear;
        // Step 3: the view is read only when bit 0 is clear.
        if ((w & kFlagWordUnlit) != 0) {
            ctx->eax |= kPolyUnlit;
        } else {
            const uint32_t owner = Read32(Stack(ctx, 8) + kFrameOwner);
            if (S32(Read32(Read32(owner + kOwnerViewer) + kViewerViewMode)) != kModeLit ||
                Read32(Read32(owner + kOwnerSwitches) + kSwitchesNoLighting) != 0)
                ctx->eax |= kPolyUnlit;
        }
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
}  // namespace guest

// eax = the actor; (ViewFrame), the caller removes it: eax = the actor's draw flag word (the
// style's bits, bits 3, 6 and 7 of its flag word, and the unlit bit). Only eax and the flags
// change.
GUEST_FUNCTION(0x163570, actor_poly_flags) { actor_poly_flags_body(ctx, 0); }
// A decode from two bytes before step 2 that joins the routine there; no code reaches it.
// Those two bytes lie inside the last instruction of step 1 and what they do is not known:
// none of it is done, and eax is taken as it comes in.
GUEST_ENTRY(0x1635bc, actor_poly_flags_1635bc) { actor_poly_flags_body(ctx, 1); }

namespace guest {
namespace {
// ---- the actor drawing routine ----

// The actor's fields this routine alone reads: the sprite's animation rate, the attachment
// byte (bit 0: attached actors listed from +532), an attached actor's two attachment indices
// (255: none), the world actor (its running time), the first attached actor (each one's
// +532 the next), an attached actor's placement object, the sprite's size factor and
// brightness, an attached actor's bits word (+1200) and byte pair (+1204 copied to +1205),
// its second drawable, its solve word (+1288, bit 0 cleared while it is placed) and the
// event object.
constexpr uint32_t kActorSpriteRate = 300, kActorAttachByte = 394, kActorAttachFirst = 408, kActorAttachSecond = 409,
                   kActorWorld = 504, kActorAttached = 532, kActorPlacement = 784, kActorSpriteScale = 824,
                   kActorBrightness = 852, kActorAttachBits = 1200, kActorAttachState = 1204,
                   kActorAttachShown = 1205, kActorSecondDrawable = 1220, kActorSolve = 1288, kActorEvents = 1724;
constexpr uint32_t kAttachListed = 0x1, kRenderExcluded = 0x80000000u, kNoAttachIndex = 255, kAttachIndices = 46;
// The bits word of an attached actor: bit 0 (with bit 4 toggled each draw), bit 1, and the
// pair of bits 3-4 with its value that keeps the second drawable from being drawn.
constexpr uint32_t kAttachBit0 = 0x1, kAttachBit1 = 0x2, kAttachToggle = 0x10, kAttachPair = 0x18,
                   kAttachPairKept = 0x08, kSolveBit = 0x1;
// The sprite tile's flags and the model flags of the false-colour views 1-4.
constexpr uint32_t kSpriteTileFlag = 0x100, kModelFalseColour = 0x40000000;
// The viewing actor's view flag that, with the edit switch, restricts mesh drawing.
constexpr uint32_t kViewMeshClass = 0x8000;

// The image's data: the value-stack text, the rate threshold (the f32 zero), the brightness
// reference (double), the row bias subtracted before rounding, the half-size factor, the
// event's name index, the attachment format and the device it is logged on.
constexpr uint32_t kValueStackText = 0x25e258, kRateThreshold = kZeroF32, kBrightnessReference = 0x22f438,
                   kFrameBias = 0x297a4c, kHalfSize = 0x22f334, kEventName = 0x44872c, kAttachFormat = 0x24cf80;
constexpr uint32_t kValueStackValue = 12, kEventSlot = 16 / 4;
// A frame chain is the game's data; one that loops without coming back to its first frame
// would be counted for ever, so the count stops here.
constexpr uint32_t kMostFrames = 65536;

// The guard frame: arguments at ebp+8 on (ViewFrame, draw record, the word L); below the
// registration the value-stack item (ebp-24, 8 bytes), the draw flag word F, the detached
// frame's two saved words, the colour C (ebp-52, four f32), the guards' catch slots (ebp-56
// to ebp-76), the lookup's flag word, the event's parameter word, the item projection's x, y
// and scale, and the current item. esi = the renderer object, edi = the actor, ebx = the
// way's own object (the frame D, the attached actor, the item source).
constexpr uint32_t kArgFrame = 8, kArgRecord = 12, kArgLast = 16;
constexpr uint32_t kItem = 24, kFlags = 28, kSavedNext = 32, kSavedCurrent = 36, kColour = 52, kLookupFlag = 80,
                   kEventWord = 84, kProjX = 88, kProjY = 92, kProjScale = 96, kCurrentItem = 100,
                   kDrawLocals = kCurrentItem - 12;
constexpr uint32_t kDrawHandler = 0x1a5500;

uint32_t ArgWord(GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp + offset); }
uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
uint32_t Word(GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp - offset); }
uint32_t OwnerOf(uint32_t frame) { return Read32(frame + kFrameOwner); }
uint32_t ViewerOf(uint32_t frame) { return Read32(OwnerOf(frame) + kOwnerViewer); }
uint32_t RecordWord(GuestContext* ctx, uint32_t offset) { return Read32(ArgWord(ctx, kArgRecord) + offset); }

// A this-call slot of an object, the callee removing the arguments.
template <class... A>
void Slot(GuestContext* ctx, uint32_t ret, uint32_t object, uint32_t slot, A... args) {
    CallThiscall(ctx, ret, VirtualTarget(object, slot), object, static_cast<uint32_t>(args)...);
}
// actor_poly_flags of `actor` in the view: eax.
void PolyFlags(GuestContext* ctx, uint32_t ret, uint32_t actor) {
    ctx->eax = actor;
    CallCdecl(ctx, ret, actor_poly_flags, ArgWord(ctx, kArgFrame));
}
// A model drawn with this routine's words: (ViewFrame, drawn, base, record +16, the routine's
// actor's +540 (also for an item that is its own base), the view's frame, record +272,
// record +268, flags, last word).
void ModelDraw(GuestContext* ctx, uint32_t ret, uint32_t drawn, uint32_t base, uint32_t flags, uint32_t last) {
    const uint32_t frame = ArgWord(ctx, kArgFrame);
    CallThiscall(ctx, ret, actor_mesh_draw, ctx->esi, frame, drawn, base, RecordWord(ctx, kDrawRecordCoverage),
                 Read32(ctx->edi + kActorZone), frame + kFrameCoords, RecordWord(ctx, kRecordWord272),
                 RecordWord(ctx, kDrawRecordActors), flags, last);
}

// ---- the sprite (S1-S9) ----

// S1, S2: the colour C, (0.5, 0.9, 0.5) for a marked actor under the edit switch, else
// white, with alpha 1.0; then scaled by the brightness when it is not the reference, each
// component above the reference becoming 1.0, and the alpha the brightness (1.0 above it).
void SpriteColour(GuestContext* ctx) {
    const uint32_t actor = ctx->edi, c = Local(ctx, kColour);
    bool marked = false;
    if (Read32(kEditSwitch) != 0) {
        CallThiscall(ctx, 0x1656b5, actor_member752_or_self, actor);
        marked = (Read8(ctx->eax + kActorMarkByte) & kActorMarked) != 0;
    }
    WriteF32(c, marked ? 0.5f : 1.0f);
    WriteF32(c + 4, marked ? 0.9f : 1.0f);
    WriteF32(c + 8, marked ? 0.5f : 1.0f);
    WriteF32(c + 12, 1.0f);
    const double g = F(actor + kActorBrightness), reference = ReadF64(kBrightnessReference);
    if (g == reference) return;
    CallThiscall(ctx, 0x165715, vec_float_helper_146f00, c, c, Read32(actor + kActorBrightness));
    for (uint32_t o = 0; o < 12; o += 4)
        if (F(c + o) > reference) WriteF32(c + o, 1.0f);
    WriteF32(c + 12, g > reference ? 1.0f : F32(g));
}

// The frames of the chain from T: 1 and one more per link until it ends at 0 or comes back
// to T (at most kMostFrames, with a line in the log when the chain goes on past that).
uint32_t FrameCount(GuestContext* ctx, uint32_t first) {
    uint32_t n = 1;
    for (uint32_t p = Read32(first + kTextureNextFrame); p != 0 && p != first; p = Read32(p + kTextureNextFrame)) {
        if (n == kMostFrames) {
            LogLine("sprite texture 0x%08x: its frame chain goes on past %u frames without coming back; counted as %u",
                    first, kMostFrames, kMostFrames);
            break;
        }
        ++n;
        YieldCheck(ctx);
    }
    return n;
}
uint32_t Advance(GuestContext* ctx, uint32_t frame, int32_t steps) {
    for (int32_t k = 0; k < steps; ++k) {
        frame = Read32(frame + kTextureNextFrame);
        YieldCheck(ctx);
    }
    return frame;
}
// The test of S4, made again in S9: the rate above the threshold (not when unordered).
bool RateAnimates(uint32_t actor) { return F(actor + kActorSpriteRate) > F(kRateThreshold); }

// S3, S4: ebx = the frame D to draw; true when it is to be detached.
bool ChooseFrame(GuestContext* ctx) {
    const uint32_t actor = ctx->edi;
    ctx->ebx = Read32(actor + kActorSprite);
    if (Read8(actor + kActorKind) == kKindSprite8) {
        const uint32_t n = FrameCount(ctx, ctx->ebx);
        ctx->ecx = actor;
        Call(ctx, 0x1657a3, object_float480_one_minus_ratio);
        const double f = FpuPop(ctx);
        const int32_t i = S32(FpuToInt32(ctx, static_cast<double>(n) * f - F(kFrameBias)));
        if (i >= 0) ctx->ebx = Advance(ctx, ctx->ebx, i < S32(n - 1) ? i : S32(n - 1));
        return true;
    }
    if (!RateAnimates(actor)) return false;
    const uint32_t n = FrameCount(ctx, ctx->ebx);
    FpuPush(ctx, F(Read32(actor + kActorWorld) + kWorldTime) * F(actor + kActorSpriteRate));
    Call(ctx, 0x16580e, crt_ftol);
    ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFFu : 0;  // cdq
    Idiv32(ctx, 0x165817, n);
    ctx->ebx = Advance(ctx, ctx->ebx, S32(ctx->edx) > 0 ? S32(ctx->edx) : 0);
    return true;
}

// S1-S9.
void SpritePath(GuestContext* ctx) {
    const uint32_t actor = ctx->edi, frame = ArgWord(ctx, kArgFrame), owner = OwnerOf(frame);
    SpriteColour(ctx);
    // S5: the chosen frame detached from its chain while it is drawn.
    if (ChooseFrame(ctx)) {
        Write32(Local(ctx, kSavedNext), Read32(ctx->ebx + kTextureNextFrame));
        Write32(Local(ctx, kSavedCurrent), Read32(ctx->ebx + kTextureCurrentFrame));
        Write32(ctx->ebx + kTextureNextFrame, 0);
        Write32(ctx->ebx + kTextureCurrentFrame, 0);
    }
    // S6.
    Slot(ctx, 0x165894, ctx->ebx, kTextureUpdateSlot, Read32(owner + kOwnerTextureWords),
         Read32(owner + kOwnerTextureWords + 4));
    const uint32_t current = Read32(ctx->ebx + kTextureCurrentFrame), drawn = current != 0 ? current : ctx->ebx;
    // S7, S8: W and H are rounded where they are pushed; the corner takes them unrounded.
    {
        const double scale = F(ArgWord(ctx, kArgRecord) + kRecordSpriteScale), factor = F(actor + kActorSpriteScale);
        const double w = static_cast<double>(S32(Read32(ctx->ebx + kTextureWidth))) * scale * factor;
        const double h = static_cast<double>(S32(Read32(ctx->ebx + kTextureHeight))) * scale * factor;
        const float x = F32(F(ArgWord(ctx, kArgRecord) + kRecordSpriteX) - w * F(kHalfSize));
        const float y = F32(F(ArgWord(ctx, kArgRecord) + kRecordSpriteY) - h * F(kHalfSize));
        const uint32_t flags = Word(ctx, kFlags) | Read32(ctx->ebx + kTextureDrawFlags) | kSpriteTileFlag;
        const uint32_t c = Local(ctx, kColour), tiles = Read32(owner + kOwnerTiles);
        Slot(ctx, 0x165a0b, tiles, kTilesDrawSlot, drawn, F32Word(x), F32Word(y), F32Word(w), F32Word(h),
             RecordWord(ctx, kDrawRecordCoverage), RecordWord(ctx, kRecordDepth), Read32(c), Read32(c + 4),
             Read32(c + 8), Read32(c + 12), 0u, 0u, 0u, 0u, flags);
    }
    // S9: the test of the detach made again on the actor's fields.
    if (Read8(ctx->edi + kActorKind) == kKindSprite8 || RateAnimates(ctx->edi)) {
        Write32(ctx->ebx + kTextureNextFrame, Word(ctx, kSavedNext));
        Write32(ctx->ebx + kTextureCurrentFrame, Word(ctx, kSavedCurrent));
    }
}

// ---- the model with its attached actors (A1-A7) ----

bool Listed(uint32_t attached) { return (Read32(attached + kActorRenderFlags) & kRenderExcluded) == 0; }
bool HasIndices(uint32_t attached) {
    return Read8(attached + kActorAttachFirst) != kNoAttachIndex && Read8(attached + kActorAttachSecond) != kNoAttachIndex;
}

// A2 for the attached actor in ebx: its attachment brought up to date with bit 0 of its
// solve word cleared meanwhile, when its lookup set the flag and it names both indices; an
// index of kAttachIndices or more is logged instead.
void PlaceAttached(GuestContext* ctx) {
    const uint32_t a = ctx->ebx;
    Write32(Local(ctx, kLookupFlag), 0);
    CallCdecl(ctx, 0x165ae2, named_object_lookup_log, a, Local(ctx, kLookupFlag));
    if (Word(ctx, kLookupFlag) == 0 || !HasIndices(a)) return;
    if (Read8(a + kActorAttachSecond) >= kAttachIndices) {
        CallCdecl(ctx, 0x165b1d, output_device_logf, Read32(kActorDrawDevice), kAttachFormat,
                  static_cast<uint32_t>(Read8(a + kActorAttachSecond)));
        return;
    }
    const uint32_t kept = Read32(a + kActorSolve) & kSolveBit;
    Write32(a + kActorSolve, Read32(a + kActorSolve) & ~kSolveBit);
    CallThiscall(ctx, 0x165b4d, vector_frame_solve, a, ctx->edi);
    Write32(ctx->ebx + kActorSolve, (Read32(ctx->ebx + kActorSolve) & ~kSolveBit) | kept);
}

// A5 for the qualifying attached actor in ebx.
void DrawAttached(GuestContext* ctx) {
    if (Read8(ctx->ebx + kActorKind) == kKindModel) {
        PolyFlags(ctx, 0x165c05, ctx->ebx);
        ModelDraw(ctx, 0x165c3e, ctx->ebx, ctx->edi, ctx->eax, 0);
    }
    const uint32_t a = ctx->ebx;
    if ((Read32(a + kActorAttachBits) & kAttachBit0) != 0)
        Write32(a + kActorAttachBits, Read32(a + kActorAttachBits) ^ kAttachToggle);
    const uint32_t bits = Read32(a + kActorAttachBits);
    const bool changed = ((bits & kAttachBit0) != 0 && (bits & kAttachPair) != kAttachPairKept) ||
                         ((bits & kAttachBit1) == 0 && Read8(a + kActorAttachState) != Read8(a + kActorAttachShown));
    const uint32_t second = Read32(a + kActorSecondDrawable);
    if (changed && second != 0 && Read32(a + kActorPlacement) != 0) {
        CallThiscall(ctx, 0x165cab, vector_frame_solve, second, a);
        PolyFlags(ctx, 0x165cc0, Read32(ctx->ebx + kActorSecondDrawable));
        ModelDraw(ctx, 0x165cf9, Read32(ctx->ebx + kActorSecondDrawable), ctx->edi, ctx->eax, 0);
    }
    Write32(ctx->ebx + kActorAttachBits, Read32(ctx->ebx + kActorAttachBits) & ~kAttachBit1);
    Write8(ctx->ebx + kActorAttachShown, Read8(ctx->ebx + kActorAttachState));
}

void ModelPath(GuestContext* ctx) {
    const uint32_t actor = ctx->edi;
    if (Read32(actor + kActorModel) == 0 && Read32(actor + kActorSecondModel) == 0) return;
    // A1.
    const int32_t mode = S32(Read32(ViewerOf(ArgWord(ctx, kArgFrame)) + kViewerViewMode));
    if (mode >= kModeSimple && mode <= kModeNodeColours) Write32(Local(ctx, kFlags), Word(ctx, kFlags) | kModelFalseColour);
    // A2.
    if ((Read8(actor + kActorAttachByte) & kAttachListed) != 0) {
        for (ctx->ebx = Read32(ctx->edi + kActorAttached); ctx->ebx != 0; ctx->ebx = Read32(ctx->ebx + kActorAttached)) {
            if (Listed(ctx->ebx)) PlaceAttached(ctx);
            YieldCheck(ctx);
        }
    }
    // A3.
    ModelDraw(ctx, 0x165bb0, ctx->edi, ctx->edi, Word(ctx, kFlags), ArgWord(ctx, kArgLast));
    // A4, A5.
    if ((Read8(ctx->edi + kActorAttachByte) & kAttachListed) != 0) {
        for (ctx->ebx = Read32(ctx->edi + kActorAttached); ctx->ebx != 0; ctx->ebx = Read32(ctx->ebx + kActorAttached)) {
            if (Listed(ctx->ebx) && ((Read32(ctx->ebx + kActorSolve) & kSolveBit) != 0 || HasIndices(ctx->ebx)))
                DrawAttached(ctx);
            YieldCheck(ctx);
        }
    }
    // A6: the event, with the function found (0 when the lookup fails).
    const uint32_t events = Read32(ctx->edi + kActorEvents);
    if (events != 0) {
        CallThiscall(ctx, 0x165d43, object_find_function_checked, events, Read32(kEventName), 0u);
        Write32(Local(ctx, kEventWord), 0);
        Slot(ctx, 0x165d5e, Read32(ctx->edi + kActorEvents), kEventSlot, ctx->eax, Local(ctx, kEventWord), 0u);
    }
}

// ---- the item source's items (B1-B6, C1-C4) ----

// ebx = the item source. The routine calls through it without a test; a 0 there is left
// open, so that way draws nothing, with a line in the log.
bool TakeItemSource(GuestContext* ctx) {
    ctx->ebx = Read32(ctx->edi + kActorItemSource);
    if (ctx->ebx != 0) return true;
    LogLine("actor 0x%08x of kind %u: no item source; its items are not drawn", ctx->edi,
            static_cast<uint32_t>(Read8(ctx->edi + kActorKind)));
    return false;
}
uint32_t RenderOf(GuestContext* ctx) { return Read32(OwnerOf(ArgWord(ctx, kArgFrame)) + kOwnerRender); }
// B1, C1 up to the start: the item source and the render interface told of the view and of
// the source's word +40.
void BeginItems(GuestContext* ctx, uint32_t prepare_ret, uint32_t frame_ret, uint32_t source_ret) {
    const uint32_t frame = ArgWord(ctx, kArgFrame);
    Slot(ctx, prepare_ret, ctx->ebx, kItemsPrepare, frame);
    Slot(ctx, frame_ret, RenderOf(ctx), kRenderFrameSlot284, frame);
    Slot(ctx, source_ret, RenderOf(ctx), kRenderItemSourceSlot, Read32(ctx->ebx + 40));
}
// P slot 104: true while it answers a zero byte; eax = its item from slot 108 then.
bool NextItem(GuestContext* ctx, uint32_t done_ret, uint32_t item_ret) {
    Slot(ctx, done_ret, ctx->ebx, kItemsDone);
    if (Lo8(ctx->eax) != 0) return false;
    Slot(ctx, item_ret, ctx->ebx, kItemsCurrent);
    return true;
}

void ItemSprites(GuestContext* ctx) {
    if (!TakeItemSource(ctx)) return;
    // B1.
    BeginItems(ctx, 0x165dc6, 0x165dd6, 0x165de8);
    Write32(ctx->ebx + 44, 0);
    Slot(ctx, 0x165df8, ctx->ebx, kItemsAdvance);
    // B2-B5: each item at its location, sized by its texture's larger side (the width on a
    // tie), its size factor and the projection's scale.
    while (NextItem(ctx, 0x165e02, 0x165e0e)) {
        Write32(Local(ctx, kCurrentItem), ctx->eax);
        Slot(ctx, 0x165e30, ctx->esi, kRendererProjectPointSlot, ArgWord(ctx, kArgFrame), ctx->eax + kActorLocation,
             Local(ctx, kProjX), Local(ctx, kProjY), Local(ctx, kProjScale));
        const uint32_t x = Word(ctx, kCurrentItem), texture = Read32(x + kActorSprite);
        const int32_t width = S32(Read32(texture + kTextureWidth)), height = S32(Read32(texture + kTextureHeight));
        const float s = F32(static_cast<double>(width >= height ? width : height) * F(x + kActorSpriteScale) *
                            F(Local(ctx, kProjScale)));
        Slot(ctx, 0x165e9b, RenderOf(ctx), kRenderItemSpriteSlot, Read32(x + kActorLocation),
             Read32(x + kActorLocation + 4), Read32(x + kActorLocation + 8), F32Word(s), texture);
        Slot(ctx, 0x165ea5, ctx->ebx, kItemsAdvance);
        YieldCheck(ctx);
    }
    // B6.
    PolyFlags(ctx, 0x165ebc, ctx->edi);
    Slot(ctx, 0x165ecc, RenderOf(ctx), kRenderItemEndSlot, ArgWord(ctx, kArgFrame), ctx->eax);
    Slot(ctx, 0x165ed6, ctx->ebx, kItemsEnd);
}

void ItemModels(GuestContext* ctx) {
    if (!TakeItemSource(ctx)) return;
    // C1.
    BeginItems(ctx, 0x165f06, 0x165f16, 0x165f28);
    Slot(ctx, 0x165f32, ctx->ebx, kItemsStart);
    // C2: each item as its own model with the base actor's words.
    while (NextItem(ctx, 0x165f3c, 0x165f48)) {
        Write32(Local(ctx, kCurrentItem), ctx->eax);
        PolyFlags(ctx, 0x165f58, ctx->eax);
        ModelDraw(ctx, 0x165f93, Word(ctx, kCurrentItem), Word(ctx, kCurrentItem), ctx->eax, 0);
        Slot(ctx, 0x165f9d, ctx->ebx, kItemsAdvance);
        YieldCheck(ctx);
    }
    // C3.
    Slot(ctx, 0x165fb1, ctx->ebx, kItemsEnd);
}

// ---- the mesh (D1-D3) and the particle emitter (E1) ----

// The view flags V, the map-view test O and the class test Cl are all taken first, in that
// order; then the edit switch's decision.
void MeshPath(GuestContext* ctx) {
    const uint32_t frame = ArgWord(ctx, kArgFrame), owner = OwnerOf(frame);
    const uint32_t v = Read32(ViewerOf(frame) + kViewerViewFlags);
    CallThiscall(ctx, 0x166008, linked48_member_2524_is_13_to_15, owner);
    const bool map_view = ctx->eax != 0;
    Call(ctx, 0x16600f, class_get_actor1172_b);
    CallThiscall(ctx, 0x16601a, class_is_a, ctx->edi, ctx->eax);
    const bool of_class = ctx->eax != 0;
    if (Read32(kEditSwitch) != 0) {
        const bool owned = (v & kViewOwnedMeshes) != 0;
        if (!(owned && map_view && !of_class)) {
            if (map_view || !owned) return;
            if ((v & kViewMeshClass) != 0 && of_class) return;
        }
    }
    CallThiscall(ctx, 0x1660c2, actor_mesh_draw_in_view, ctx->esi, frame, ctx->edi, ctx->edi,
                 RecordWord(ctx, kDrawRecordCoverage), Read32(ctx->edi + kActorZone), frame + kFrameCoords,
                 RecordWord(ctx, kRecordWord272), RecordWord(ctx, kDrawRecordActors), Word(ctx, kFlags));
}

void EmitterPath(GuestContext* ctx) {
    CallThiscall(ctx, 0x16610d, linked48_member_2524_is_13_to_15, OwnerOf(ArgWord(ctx, kArgFrame)));
    if (ctx->eax == 0) CallThiscall(ctx, 0x166122, particle_emitter_draw, ctx->esi, ArgWord(ctx, kArgFrame), ctx->edi);
}

// The dispatch on the kind byte.
void DrawByKind(GuestContext* ctx) {
    const uint32_t actor = ctx->edi;
    const bool textured = Read32(actor + kActorSprite) != 0;
    switch (Read8(actor + kActorKind)) {
    case kKindSprite:
    case kKindSprite8:
        if (textured) SpritePath(ctx);
        break;
    case kKindModel:
        if ((Read32(ViewerOf(ArgWord(ctx, kArgFrame)) + kViewerViewFlags) & kViewSprites) != 0 && textured)
            SpritePath(ctx);
        else
            ModelPath(ctx);
        break;
    case kKindSprite9:
        if (textured) ItemSprites(ctx);
        break;
    case kKindGroup:
        if (Read32(actor + kActorModel) != 0) ItemModels(ctx);
        break;
    case kKindMesh:
        if (Read32(actor + kActorMesh) != 0) MeshPath(ctx);
        break;
    case kKindBox:
        if (Read32(kEditSwitch) != 0 && textured)
            SpritePath(ctx);
        else
            EmitterPath(ctx);
        break;
    default: break;
    }
}
}  // namespace
}  // namespace guest

// this-call on the renderer object (ViewFrame, ActorDrawRecord, word L), ret 12: the record's
// actor drawn by its kind (sprite, model with its attached actors, item sprites, item models,
// mesh, particle emitter), between the value-stack push of 12 and its pop when the view owner
// asks for them. The body runs under the guard's state 0 from the prologue to the epilogue;
// the image's function information chooses its block among the four.
GUEST_FUNCTION(0x1655e0, actor_draw_in_view) {
    GuardFrameEnter(ctx, kDrawHandler, kDrawLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t owner = OwnerOf(ArgWord(ctx, kArgFrame));
    if (Read32(owner + kOwnerValueNotices) != 0) {
        Write32(Local(ctx, kItem), kValueStackText);
        CallThiscall(ctx, 0x165617, value_stack_push_notify, owner, Local(ctx, kItem), kValueStackValue);
    }
    ctx->edi = RecordWord(ctx, kRecordActor);
    PolyFlags(ctx, 0x165629, ctx->edi);
    Write32(Local(ctx, kFlags), ctx->eax);
    DrawByKind(ctx);
    if (Read32(OwnerOf(ArgWord(ctx, kArgFrame)) + kOwnerValueNotices) != 0)
        CallThiscall(ctx, 0x1661b4, value_stack_pop_notify, OwnerOf(ArgWord(ctx, kArgFrame)), 0u);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}

namespace guest {
namespace {
// actor_draw_prepare_and_run's guard frame: arguments at ebp+8 on (ViewFrame, actor, word A,
// word B); the caught text at ebp-24 and the copy at ebp-20; the temporary record below them
// (ebp-304, 280 bytes). esi = the renderer object, edi = the actor.
constexpr uint32_t kRunArgFrame = 8, kRunArgActor = 12, kRunArgA = 16, kRunArgB = 20;
constexpr uint32_t kRunRecord = 24 + kRecordBytes, kRunLocals = kRunRecord - 12;
constexpr uint32_t kRunHandler = 0x1a5510;
}  // namespace
}  // namespace guest

// this-call on the renderer object (ViewFrame, actor, word A, word B), ret 16: the actor drawn
// through a draw record built on the stack (type word, +16 = 0, the actor, +268 = 0, +272 the
// actor's leaf word or 0, +276 = A; the rest as the stack holds it), prepared first for a
// kind-1 actor. eax = 0 when that preparation fails (nothing is drawn); otherwise what the
// drawing left.
GUEST_FUNCTION(0x166220, actor_draw_prepare_and_run) {
    GuardFrameEnter(ctx, kRunHandler, kRunLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + kRunArgActor);
    const uint32_t record = ctx->ebp - kRunRecord, table = Read32(kFrameTableB);
    Write32(record + kItemType, kQueuedType);
    Write32(record + kDrawRecordCoverage, 0);
    Write32(record + kRecordActor, ctx->edi);
    Write32(record + kDrawRecordActors, 0);
    Write32(record + kRecordWord272, 0);
    // The index is the game's and reads guest memory only.
    if (Read32(ctx->edi + kActorLeaf) != kNoLeaf && table != 0)
        Write32(record + kRecordWord272, Read32(table + 4 * Read32(ctx->edi + kActorLeaf)));
    Write32(record + kRecordWord276, Read32(ctx->ebp + kRunArgA));
    bool drawn = true;
    if (Read8(ctx->edi + kActorKind) == kKindSprite) {
        CallThiscall(ctx, 0x1662a1, actor_draw_record_prepare, record, Read32(ctx->ebp + kRunArgFrame));
        drawn = ctx->eax != 0;
    }
    if (drawn)
        CallThiscall(ctx, 0x1662c2, actor_draw_in_view, ctx->esi, Read32(ctx->ebp + kRunArgFrame), record,
                     Read32(ctx->ebp + kRunArgB));
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 16);
}
