// The 2,000-byte actor class actor2000 and the members of its parent actor1976 that its
// source file carries: class record, construction and destruction; and the script natives
// of the route-following actor.
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11780, dyn_array_destroy_elem4);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x4ddd0, actor_base_destruct);
GUEST_EXTERN(0x56e80, route_copy_to_actor);
GUEST_EXTERN(0x56fd0, route_copy_from_actor);
GUEST_EXTERN(0x57690, route_check_next_point);
GUEST_EXTERN(0x57ad0, path_query_reset_to_goal);
GUEST_EXTERN(0x57d00, box_expanded_by);
GUEST_EXTERN(0x57d80, box_get_centre);
GUEST_EXTERN(0x58ca0, dyn_array_destroy_elem8_58ca0);
GUEST_EXTERN(0x58d50, dyn_array_destroy_elem20_58d50);
GUEST_EXTERN(0x58e00, dyn_array_destroy_elem96);
GUEST_EXTERN(0x58eb0, dyn_array_destroy_elem16_58eb0);
GUEST_EXTERN(0x58f60, dyn_array_destroy_elem12_b_58f60);
GUEST_EXTERN(0x59010, dyn_array_destroy_elem4_d_59010);
GUEST_EXTERN(0x590c0, actor1976_destroy);
GUEST_EXTERN(0x59190, actor1976_construct);
GUEST_EXTERN(0x59290, actor2000_destroy);
GUEST_EXTERN(0x69330, object_flag392_update);
GUEST_EXTERN(0xbe390, actor1976_spawn_particle);
GUEST_EXTERN(0xc0200, actor1976_setup);
GUEST_EXTERN(0xc0600, actor1976_update_particles);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x18e9bc, crt_ftol);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActor2000{0x3956b0, 0x592f0, 0x57e20, 0, kGamePackage};
constexpr ClassRef kActor1976{0x448bb0, 0xc1e90, 0xbb5f0, 0x4ff60, kGamePackage};
constexpr ClassRow kActor2000Row{kActor2000, kActor1976, kRootClass, 2000, 0, 0x23dd66, 0x592e0,
                                 kNoStaticConstructor, 0x19c43b, 0x23dd34, 20};
constexpr uint32_t kActor1976Vtable = 0x23db48, kActor2000Vtable = 0x23dc40;
// The destructor saves ecx and esi only.
constexpr DestructorRow kActor2000Destroy{kActor2000Vtable, 0x19c418, 0x592c0, 0x592cc, actor1976_destroy};

// actor1976's arrays in the order of their destruction, each under the try level below
// the one before.
struct MemberArray {
    uint32_t offset;
    GuestFunction destroy;
    uint32_t return_address;
};
constexpr MemberArray kActor1976Arrays[] = {
    {1880, dyn_array_destroy_elem4_d_59010, 0x59101}, {1868, dyn_array_destroy_elem12_b_58f60, 0x59111},
    {1856, dyn_array_destroy_elem16_58eb0, 0x59121},  {1844, dyn_array_destroy_elem96, 0x59131},
    {1612, dyn_array_destroy_elem20_58d50, 0x59141},  {1484, dyn_array_destroy_elem8_58ca0, 0x59151},
    {1468, dyn_array_destroy_elem8_58ca0, 0x59161},   {1152, dyn_array_destroy_elem4, 0x59171},
};
}  // namespace
}  // namespace guest

// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0x592f0, class_register_actor2000) { ClassRegisterInline(ctx, kActor2000Row); }
// Inside the push of the allocation tag: its last bytes read as `and al, [eax]`, then the
// push of the size and the allocator call (ecx = the allocator object).
GUEST_ENTRY(0x59314, class_register_actor2000_59314) {
    SetLo8(ctx->eax, Lo8(ctx->eax) & Read8(ctx->eax));
    ClassRegisterInline(ctx, kActor2000Row, ClassRegisterFrom::kAllocationSizePush, 0x59314);
}
GUEST_FUNCTION(0x57e20, class_link_actor2000) { ClassLinkInline(ctx, kActor2000Row); }

// cdecl (memory or 0): eax = the new actor2000 (not set for 0).
GUEST_FUNCTION(0x592e0, actor2000_internal_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    if (ctx->esi != 0) {
        ctx->ecx = ctx->esi;
        Call(ctx, 0x592ed, actor1976_construct);
        Write32(ctx->esi, kActor2000Vtable);
        ctx->eax = ctx->esi;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call, plain ret: eax = this. The root construction, the actor base's three words,
// the vtable, then actor1976's arrays that start empty.
GUEST_FUNCTION(0x59190, actor1976_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x59198, object_base_construct);
    for (uint32_t offset = 928; offset < 940; offset += 4) Write32(ctx->esi + offset, 0);
    Write32(ctx->esi, kActor1976Vtable);
    for (uint32_t offset = 1152; offset < 1164; offset += 4) Write32(ctx->esi + offset, 0);
    for (uint32_t offset = 1844; offset < 1892; offset += 4) Write32(ctx->esi + offset, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call, plain ret: the conditional destroy under try level 8, the arrays under 7 down
// to 0, the actor base under -1.
GUEST_FUNCTION(0x590c0, actor1976_destroy) {
    GuardFrameEnterNoFp(ctx, 0x19c3f8);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 8, ctx->esi);
    Write32(ctx->esi, kActor1976Vtable);
    SetStack(ctx, 0x14, 8);
    CallThiscall(ctx, 0x590f1, object_conditional_destroy, ctx->esi);
    uint32_t level = 8;
    for (const MemberArray& m : kActor1976Arrays) {
        SetStack(ctx, 0x14, --level);
        CallThiscall(ctx, m.return_address, m.destroy, ctx->esi + m.offset);
    }
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x5917d, actor_base_destruct, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x59290, actor2000_destroy) { ObjectDestroyBody(ctx, kActor2000Destroy, 0, false); }

// this-call (flags), ret 4: eax = this; bit 0 frees the instance's bytes.
GUEST_FUNCTION(0x59210, actor1976_delete) { ObjectDeleteBody(ctx, {0x59218, 0x5922a, 1976, actor1976_destroy}); }
GUEST_FUNCTION(0x59260, actor2000_delete) { ObjectDeleteBody(ctx, {0x59268, 0x5927a, 2000, actor2000_destroy}); }

// ---- the half size and the overrides ----

namespace guest {
namespace {
constexpr uint32_t kFirstAttached = 1976, kSecondAttached = 1980, kHalfSize = 1988, kSeenValue = 1968,
                   kWatchedValue = 1084, kChangedBits = 1948, kElements = 1844, kGrownBox = 1920;

// Where the half-size steps begin: the start; the conditional jump of the y choice (the
// flags of `test ah, 1` after the comparison of min with max); the store of the z half
// size (st0 = the difference).
enum class HalfSizeFrom { kStart, kChooseY, kStoreZ };
// esi = the actor, edi = the attached object, the centre local at [esp] (12 bytes);
// `centre_return` is the return address of the centre call.
void HalfSizeSteps(GuestContext* ctx, HalfSizeFrom from, uint32_t centre_return) {
    uint32_t centre = 0;
    if (from == HalfSizeFrom::kChooseY) goto choose_y;
    if (from == HalfSizeFrom::kStoreZ) goto store_z;
    ctx->edi = Read32(ctx->esi + kFirstAttached);
    if (ctx->edi == 0) ctx->edi = Read32(ctx->esi + kSecondAttached);
    if (ctx->edi == 0) return;
    // Per axis the larger corner: max when it is greater or the two are unordered.
    FpuCompare(ctx, ReadF32(ctx->edi + 40), ReadF32(ctx->edi + 52));
    Write32(ctx->esi + kHalfSize, Read32(ctx->edi + ((ctx->fpu_status & 0x100) ? 52 : 40)));
    FpuCompare(ctx, ReadF32(ctx->edi + 44), ReadF32(ctx->edi + 56));
    SetHi8(ctx->eax, static_cast<uint8_t>(Fnstsw(ctx) >> 8));
    FlagsLogic<uint8_t>(ctx, Hi8(ctx->eax) & 1);
choose_y:
    Write32(ctx->esi + kHalfSize + 4, Read32(ctx->edi + (CondE(ctx) ? 44 : 56)));
    FpuCompare(ctx, ReadF32(ctx->edi + 48), ReadF32(ctx->edi + 60));
    Write32(ctx->esi + kHalfSize + 8, Read32(ctx->edi + ((ctx->fpu_status & 0x100) ? 60 : 48)));
    centre = ctx->esp;
    CallThiscall(ctx, centre_return, box_get_centre, ctx->edi + 40, centre);
    WriteF32(ctx->esi + kHalfSize, static_cast<float>(double{ReadF32(ctx->esi + kHalfSize)} - ReadF32(centre)));
    WriteF32(ctx->esi + kHalfSize + 4,
             static_cast<float>(double{ReadF32(ctx->esi + kHalfSize + 4)} - ReadF32(centre + 4)));
    FpuPush(ctx, double{ReadF32(ctx->esi + kHalfSize + 8)} - ReadF32(centre + 8));
store_z:
    FstpF32(ctx, ctx->esi + kHalfSize + 8);
}
}  // namespace

// this-call, plain ret. Frame: esi, edi pushed, the centre local. Entries 1 and 2 begin
// inside the half-size steps (see HalfSizeFrom) with that frame.
static void actor2000_flag392_update_body(GuestContext* ctx, HalfSizeFrom from) {
    if (from == HalfSizeFrom::kStart) {
        Push(ctx, ctx->esi);
        Push(ctx, ctx->edi);
        ctx->esp -= 12;
        ctx->esi = ctx->ecx;
        Call(ctx, 0x57f3a, object_flag392_update);
        for (uint32_t i = 0; i < 12; i += 4) Write32(ctx->esi + 1800 + i, 0xFFFFFFFFu);
    }
    HalfSizeSteps(ctx, from, 0x58030);
    if (Read32(ctx->esi + kSeenValue) != Read32(ctx->esi + kWatchedValue))
        Write8(ctx->esi + kChangedBits, Read8(ctx->esi + kChangedBits) | 1);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x58070, VirtualTarget(ctx->ecx, 51));
    Write32(ctx->esi + kSeenValue, Read32(ctx->esi + kWatchedValue));
    ctx->esp += 12;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x57f30, actor2000_flag392_update) { actor2000_flag392_update_body(ctx, HalfSizeFrom::kStart); }
GUEST_ENTRY(0x57ff7, actor2000_flag392_update_57ff7) { actor2000_flag392_update_body(ctx, HalfSizeFrom::kChooseY); }
GUEST_ENTRY(0x58046, actor2000_flag392_update_58046) { actor2000_flag392_update_body(ctx, HalfSizeFrom::kStoreZ); }

namespace guest {
namespace {
// The frame of the guarded overrides: push ebp; ebp = esp; esi, edi saved; a guard for the
// routine's name (its image handler is not known, so the host guard appends the name);
// `locals` bytes. Arguments at [ebp+8] on.
void OverrideEnter(GuestContext* ctx, uint32_t name_text, uint32_t locals) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, name_text);
    ctx->esp -= locals;
}
void OverrideLeave(GuestContext* ctx, uint32_t locals, uint32_t popped) {
    ctx->esp += locals;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    Ret(ctx, popped);
}
}  // namespace
}  // namespace guest

// this-call, plain ret: the parent's reset, then the half size.
GUEST_FUNCTION(0x58090, actor2000_reset) {
    OverrideEnter(ctx, 0x23da4c, 12);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x580a9, actor1976_setup);
    HalfSizeSteps(ctx, HalfSizeFrom::kStart, 0x5816a);
    OverrideLeave(ctx, 12, 0);
}
GUEST_RETHROW_FUNCLET(0x581d2, actor2000_reset_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x581e6, actor2000_reset_unwind_funclet, 0x23da4c);

// this-call (element index i, value), ret 8: the parent's step, then element i's size =
// its scale times the half size (the index is trusted, as the parent's is).
GUEST_FUNCTION(0x58210, actor2000_element_update) {
    OverrideEnter(ctx, 0x23da84, 0);
    CallThiscall(ctx, 0x58238, actor1976_spawn_particle, ctx->esi, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12));
    ctx->eax = Read32(ctx->esi + kElements) + 96 * Read32(ctx->ebp + 8);
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(ctx->eax + 80 + i,
                 static_cast<float>(double{ReadF32(ctx->eax + 36 + i)} * ReadF32(ctx->esi + kHalfSize + i)));
    OverrideLeave(ctx, 0, 8);
}
GUEST_RETHROW_FUNCLET(0x582a2, actor2000_element_update_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x582b6, actor2000_element_update_unwind_funclet, 0x23da84);

// this-call (value), ret 4: the parent's update, then the box at +1920 grown by the largest
// half-size component (kept in the argument's slot) when an object is attached.
GUEST_FUNCTION(0x582e0, actor2000_update) {
    OverrideEnter(ctx, 0x23dac0, 28);
    CallThiscall(ctx, 0x58302, actor1976_update_particles, ctx->esi, Read32(ctx->ebp + 8));
    if (Read32(ctx->esi + kFirstAttached) != 0 || Read32(ctx->esi + kSecondAttached) != 0) {
        const uint32_t m = ctx->ebp + 8;
        Write32(m, Read32(ctx->esi + kHalfSize + 4));
        if (!(ReadF32(ctx->esi + kHalfSize + 8) <= ReadF32(m))) Write32(m, Read32(ctx->esi + kHalfSize + 8));
        // x replaces m when it is not below m, read as !(x < m): a NaN on either side takes x.
        if (!(ReadF32(ctx->esi + kHalfSize) < ReadF32(m))) Write32(m, Read32(ctx->esi + kHalfSize));
        const uint32_t box = ctx->esp;
        CallThiscall(ctx, 0x58366, box_expanded_by, ctx->esi + kGrownBox, box, Read32(m));
        for (uint32_t i = 0; i < 28; i += 4) Write32(ctx->esi + kGrownBox + i, Read32(box + i));
    }
    OverrideLeave(ctx, 28, 4);
}
GUEST_RETHROW_FUNCLET(0x58397, actor2000_update_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x583ab, actor2000_update_unwind_funclet, 0x23dac0);

// ---- drawing the elements ----

namespace guest {
namespace {
constexpr uint32_t kColourScale = 0x23db40, kLowClamp = 0x22a038, kRoundingOffset = 0x297a4c,
                   kFirstKeyBlend = 0x22f1d4, kIdentityFrame = 0x2c51a8, kStyleTable = 0x58b84;
// Frame: push ebp; ebp = esp; ebx, esi, edi saved; the host guard (20 bytes); the locals.
// esi = the actor, edi = the element, ebx = its index through the loop.
constexpr uint32_t kDrawLocals = 88;
constexpr uint32_t kLocalFrame = 0, kSavedLocation = 48, kSavedRotation = 60, kStyleWord = 72, kColour = 76,
                   kFade = 80;
uint32_t DrawLocal(GuestContext* ctx, uint32_t offset) { return ctx->ebp - 32 - kDrawLocals + offset; }
double F(uint32_t address) { return ReadF32(address); }
uint32_t ByteOf(uint32_t word, int j) { return Shr<uint32_t>(word, 8 * j) & 0xFF; }
uint32_t WithByte(uint32_t word, int j, uint32_t value) {
    return (word & ~Shl<uint32_t>(0xFFu, 8 * j)) | Shl<uint32_t>(value & 0xFF, 8 * j);
}
}  // namespace

// Truncations here call the runtime's conversion; the zero tests of T3, T2 and a key's time
// compare with the image's zero at 0x22a038.
// this-call (context record R), ret 4. Entry 1 at the upper clamp of the style-1 colour
// (st0 = the value after the lower clamp); entry 2 at the set-up of the render call,
// after its two stray zero bytes (`add [eax], al`). Both with the loop's frame and registers.
static void actor2000_draw_elements_body(GuestContext* ctx, int entry) {
    uint32_t render = 0, z = 0, r = 0, e = 0, c = 0, keys = 0, key_count = 0, index = 0;
    double t = 0, t1 = 0, t2 = 0, t3 = 0, ratio = 0, k = 0, scale = 0, low = 0, v = 0;
    uint32_t factors = 0;
    bool fade = false;
    if (entry == 1) goto style1_upper_clamp;
    if (entry == 2) goto render_call;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x23db00);
    ctx->esp -= kDrawLocals;
    if (Read32(ctx->esi + kFirstAttached) == 0 && Read32(ctx->esi + kSecondAttached) == 0) goto leave;
    render = Read32(Read32(Read32(ctx->esi + 508) + 56) + 68);
    if (render == 0) goto leave;
    ctx->eax = Read8(ctx->esi + 1092) - 1u;
    Write32(DrawLocal(ctx, kStyleWord), 0);
    if (ctx->eax < 4) {
        switch (uint32_t target = JumpTableTarget(kStyleTable, ctx->eax)) {
            case 0x58445: Write32(DrawLocal(ctx, kStyleWord), 0x20020000); break;
            case 0x5844e: Write32(DrawLocal(ctx, kStyleWord), 0x20020040); break;
            case 0x58457: Write32(DrawLocal(ctx, kStyleWord), 0x40); break;
            case 0x58460: Write32(DrawLocal(ctx, kStyleWord), 0x4); break;
            default: FailJumpTable(ctx, 0x5843e, target);
        }
    }
    Write32(ctx->esi + 780, Read32(ctx->esi + kSecondAttached));
    Write32(ctx->esi + 772, Read32(ctx->esi + kFirstAttached));
    for (uint32_t i = 0; i < 12; i += 4) {
        Write32(DrawLocal(ctx, kSavedLocation) + i, Read32(ctx->esi + 620 + i));
        Write32(DrawLocal(ctx, kSavedRotation) + i, Read32(ctx->esi + 632 + i));
    }
    for (uint32_t i = 0; i < 48; i += 4) Write32(DrawLocal(ctx, kLocalFrame) + i, Read32(kIdentityFrame + i));
    r = Read32(ctx->ebp + 8);
    z = Read32(Read32(r) + 92);
    CallThiscall(ctx, 0x584d0, VirtualTarget(z, 85), z, r, DrawLocal(ctx, kLocalFrame));
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + 1912)); ++ctx->ebx) {
        ctx->edi = Read32(ctx->esi + kElements) + 96 * ctx->ebx;
        e = ctx->edi;
        c = 0xFFFFFFFFu;
        t = F(e + 48);
        if (Read8(ctx->esi + 1344) & 2) {
            const uint32_t pitch = CallFtol(ctx, 0x58530, crt_ftol, t * F(e + 68));
            Write32(ctx->esi + 632, Read32(e + 52) + pitch);
            const uint32_t yaw = CallFtol(ctx, 0x5854a, crt_ftol, t * F(e + 64));
            Write32(ctx->esi + 636, Read32(e + 56) + yaw);
            const uint32_t roll = CallFtol(ctx, 0x58564, crt_ftol, t * F(e + 72));
            Write32(ctx->esi + 640, Read32(e + 60) + roll);
        }
        for (uint32_t i = 0; i < 12; i += 4) {
            if (Read8(ctx->esi + 1088) & 0x20)
                WriteF32(ctx->esi + 620 + i, static_cast<float>(F(DrawLocal(ctx, kSavedLocation) + i) + F(e + i)));
            else
                Write32(ctx->esi + 620 + i, Read32(e + i));
        }
        for (uint32_t i = 0; i < 12; i += 4) Write32(ctx->esi + 828 + i, Read32(e + 36 + i));
        t1 = F(ctx->esi + 1512), t2 = F(ctx->esi + 1452), t3 = F(ctx->esi + 1536);
        fade = true;
        if ((Read8(ctx->esi + 1516) & 1) && t > t1 && t2 != t1) {
            ratio = (t - t1) / (t2 - t1), factors = ctx->esi + 1496;
        } else if ((Read8(ctx->esi + 1540) & 1) && t < t3 && t3 != F(kLowClamp)) {
            if ((Read8(ctx->esi + 1516) & 1) && t > t1)
                ratio = (t - t1) / (t2 - t1), factors = ctx->esi + 1496;
            else
                ratio = (t3 - t) / t3, factors = ctx->esi + 1520;
        } else {
            fade = false;
        }
        Write32(DrawLocal(ctx, kColour), c);
        if (fade) {
            scale = F(kColourScale), low = F(kLowClamp);
            k = scale * ratio;
            WriteF64(DrawLocal(ctx, kFade), k);
            switch (Read8(ctx->esi + 1092)) {
                case 2:
                    c = CallFtol(ctx, 0x586c0, crt_ftol, scale - F(factors + 12) * k);
                    c = 0x007F7F7Fu | (c & 0xFF) << 24;
                    Write32(DrawLocal(ctx, kColour), c);
                    break;
                case 1:
                    v = scale - F(factors + 12) * k;
                    if (v < low) v = low;
                    FpuPush(ctx, v);
                style1_upper_clamp:
                    v = FpuPop(ctx);
                    scale = F(kColourScale);
                    if (!(v < scale)) v = scale;
                    c = CallFtol(ctx, 0x5873a, crt_ftol, v);
                    Write32(DrawLocal(ctx, kColour), 0x00FFFFFFu | (c & 0xFF) << 24);
                    break;
                default: {
                    // Below the lower clamp a channel becomes 0.0 itself, at or above the scale
                    // (or NaN) the scale constant, the image's 255.0.
                    uint32_t n[4];
                    for (int j = 0; j < 4; ++j) {
                        double vj = scale - F(factors + 4 * j) * k;
                        vj = vj < low ? 0.0 : vj < scale ? vj : scale;
                        n[j] = FpuToInt32(ctx, vj - F(kRoundingOffset)) & 0xFF;
                    }
                    Write32(DrawLocal(ctx, kColour), n[2] | n[1] << 8 | n[0] << 16 | n[3] << 24);
                }
            }
            WriteF32(ctx->esi + 852, static_cast<float>(ReadF64(DrawLocal(ctx, kFade))));
        }
        c = Read32(DrawLocal(ctx, kColour));
        t = F(ctx->edi + 48), t2 = F(ctx->esi + 1452);
        if ((Read8(ctx->esi + 1480) & 1) && t2 != F(kLowClamp)) {
            const double u = t / t2;
            keys = Read32(ctx->esi + 1484), key_count = Read32(ctx->esi + 1488);
            for (index = 0; S32(index) < S32(key_count) && F(keys + 8 * index) < u; ++index) YieldCheck(ctx);
            if (S32(index) < S32(key_count)) {
                const uint32_t c2 = Read32(keys + 8 * index + 4);
                const double time2 = F(keys + 8 * index);
                const uint32_t c1 = index > 0 ? Read32(keys + 8 * (index - 1) + 4) : 0xFFFFFFFFu;
                const double time1 = index > 0 ? F(keys + 8 * (index - 1)) : F(kLowClamp);
                const double f = time2 == F(kLowClamp) ? F(kFirstKeyBlend) : (u - time1) / (time2 - time1);
                for (int j = 2; j >= 0; --j) {
                    const double a = ByteOf(c1, j), b = ByteOf(c2, j);
                    const uint32_t blended = CallFtol(ctx, 0x58a40, crt_ftol, a + (b - a) * f);
                    if ((blended & 0xFF) < ByteOf(c, j)) c = WithByte(c, j, blended);
                }
            }
        }
        Write32(DrawLocal(ctx, kColour), c);
        if (Read32(ctx->esi + kSecondAttached) != 0) Write32(ctx->esi + 908, c);
    render_call:
        r = Read32(ctx->ebp + 8);
        render = Read32(Read32(Read32(ctx->esi + 508) + 56) + 68);
        z = Read32(Read32(r) + 92);
        if (Read32(ctx->esi + kSecondAttached) != 0 && Read32(z + 44) != 0)
            CallThiscall(ctx, 0x58b0a, VirtualTarget(render, 43), render, r, ctx->esi, ctx->esi, 0u,
                         Read32(ctx->esi + 540), r + 52, 0u, 0u, Read32(DrawLocal(ctx, kStyleWord)), 0u);
        else
            CallThiscall(ctx, 0x58b2a, VirtualTarget(render, 42), render, r, ctx->esi, ctx->esi, 0u,
                         Read32(ctx->esi + 540), r + 52, 0u, 0u, Read32(DrawLocal(ctx, kStyleWord)));
        YieldCheck(ctx);
    }
    for (uint32_t i = 0; i < 12; i += 4) {
        Write32(ctx->esi + 632 + i, Read32(DrawLocal(ctx, kSavedRotation) + i));
        Write32(ctx->esi + 620 + i, Read32(DrawLocal(ctx, kSavedLocation) + i));
    }
    WriteF32(ctx->esi + 852, 1.0f);
leave:
    ctx->esp += kDrawLocals;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->ebp = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x583d0, actor2000_draw_elements) { actor2000_draw_elements_body(ctx, 0); }
GUEST_ENTRY(0x5871e, actor2000_draw_elements_5871e) { actor2000_draw_elements_body(ctx, 1); }
GUEST_ENTRY(0x58ab7, actor2000_draw_elements_58ab7) {
    Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));  // the two zero bytes: add [eax], al
    actor2000_draw_elements_body(ctx, 2);
}
// The funclet is 29 bytes (the name funclet follows at 0x58b68): both its slots lie more
// than 128 bytes below ebp, and its throw returns at its end. The slots themselves are
// inferred: the first two words past 128 bytes, caught below thrown as in this file's other
// guards.
GUEST_RETHROW_FUNCLET(0x58b4b, actor2000_draw_elements_rethrow_funclet, -0x88, -0x84, eax, ecx, 0x58b68);
GUEST_UNWIND_FUNCLET(0x58b68, actor2000_draw_elements_unwind_funclet, 0x23db00);

// ---- the route natives ----

namespace guest {
namespace {
// The route record (RoutePoints) on a native's frame: ten points, ten kinds, the count
// and the flag byte.
constexpr uint32_t kRouteBytes = 168, kRouteKinds = 120, kRouteCount = 160, kRouteFlag = 164;
constexpr uint32_t kActorLevel = 508, kActorLocation = 620, kLevelRouteCycles = 4388;
constexpr uint32_t kTimingFlag = 0x2c5180;

// The natives' frame is that of the guarded overrides (the native's name alone guarded, as
// their unwind funclets append it), with the goal vector and the route record as locals;
// edi = the script frame.
constexpr uint32_t kNativeLocals = 12 + kRouteBytes;
void NativeEnter(GuestContext* ctx, uint32_t name_text) {
    OverrideEnter(ctx, name_text, kNativeLocals);
    ctx->edi = Read32(ctx->ebp + 8);
}
void NativeLeave(GuestContext* ctx) { OverrideLeave(ctx, kNativeLocals, 8); }
uint32_t NativeGoal(GuestContext* ctx) { return ctx->esp; }
uint32_t NativeRoute(GuestContext* ctx) { return ctx->esp + 12; }
// Past the end-of-parameters code.
void SkipParameterEnd(GuestContext* ctx) { Write32(ctx->edi + 12, Read32(ctx->edi + 12) + 1); }
void CopyVector(uint32_t to, uint32_t from) {
    for (uint32_t i = 0; i < 12; i += 4) Write32(to + i, Read32(from + i));
}
// The low half of the cycle counter when cycle counting is on, else 0.
uint32_t CycleStamp(GuestContext* ctx) {
    return Read32(kTimingFlag) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}
}  // namespace
}  // namespace guest

// this-call (frame, result), ret 8: the stored route's goal replaced, the route checked
// and stored back.
GUEST_FUNCTION(0x57910, path_native_set_goal) {
    NativeEnter(ctx, 0x23d9ac);
    ScriptFrameStep(ctx, ctx->edi, NativeGoal(ctx), Read32(ctx->edi + 8), 0x5794a);
    SkipParameterEnd(ctx);
    CallThiscall(ctx, 0x5795a, route_copy_from_actor, ctx->esi, NativeRoute(ctx));
    CopyVector(NativeRoute(ctx), NativeGoal(ctx));
    if (Read32(NativeRoute(ctx) + kRouteCount) == 1) {
        CopyVector(NativeRoute(ctx) + 12, ctx->esi + kActorLocation);
        Write32(NativeRoute(ctx) + kRouteKinds + 4, 1);
        Write32(NativeRoute(ctx) + kRouteCount, 2);
    }
    CallThiscall(ctx, 0x579b5, route_check_next_point, ctx->esi, NativeRoute(ctx));
    CallThiscall(ctx, 0x579c3, route_copy_to_actor, ctx->esi, NativeRoute(ctx));
    NativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0x579ea, path_native_set_goal_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x579fe, path_native_set_goal_unwind_funclet, 0x23d9ac);

// this-call (frame, result), ret 8: the stored route checked and stored back.
GUEST_FUNCTION(0x57a20, path_native_update) {
    NativeEnter(ctx, 0x23d9e0);
    SkipParameterEnd(ctx);
    CallThiscall(ctx, 0x57a4f, route_copy_from_actor, ctx->esi, NativeRoute(ctx));
    CallThiscall(ctx, 0x57a5d, route_check_next_point, ctx->esi, NativeRoute(ctx));
    CallThiscall(ctx, 0x57a6b, route_copy_to_actor, ctx->esi, NativeRoute(ctx));
    NativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0x57a92, path_native_update_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x57aa6, path_native_update_unwind_funclet, 0x23d9e0);

// The filler bytes before it run into it.
GUEST_ENTRY(0x57ac8, path_query_reset_to_goal_57ac8) { return TailCall(ctx, path_query_reset_to_goal); }
// this-call (goal x, y, z, route), ret 16: the route [goal (kind 2), location (kind 1)]
// with the flag set, then checked.
GUEST_FUNCTION(0x57ad0, path_query_reset_to_goal) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->eax = Stack(ctx, 0x14);
    CopyVector(ctx->eax, ctx->esp + 8);
    Write8(ctx->eax + kRouteFlag, 1);
    Write32(ctx->eax + kRouteKinds, 2);
    CopyVector(ctx->eax + 12, ctx->esi + kActorLocation);
    Write32(ctx->eax + kRouteKinds + 4, 1);
    Write32(ctx->eax + kRouteCount, 2);
    CallThiscall(ctx, 0x57b21, route_check_next_point, ctx->esi, ctx->eax);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}

// this-call (frame, result), ret 8: a fresh route from the goal to the actor, stored;
// the level's route-cycle counter takes the time it took (with counting off, -34).
GUEST_FUNCTION(0x57b30, path_native_reset_goal) {
    NativeEnter(ctx, 0x23da18);
    ScriptFrameStep(ctx, ctx->edi, NativeGoal(ctx), Read32(ctx->edi + 8), 0x57b6a);
    SkipParameterEnd(ctx);
    ctx->ecx = Read32(ctx->esi + kActorLevel);
    Write32(ctx->ecx + kLevelRouteCycles, Read32(ctx->ecx + kLevelRouteCycles) - CycleStamp(ctx));
    CallThiscall(ctx, 0x57bab, path_query_reset_to_goal, ctx->esi, Read32(NativeGoal(ctx)),
                 Read32(NativeGoal(ctx) + 4), Read32(NativeGoal(ctx) + 8), NativeRoute(ctx));
    CallThiscall(ctx, 0x57bb9, route_copy_to_actor, ctx->esi, NativeRoute(ctx));
    ctx->eax = CycleStamp(ctx) - 34;
    ctx->ecx = Read32(ctx->esi + kActorLevel);
    Write32(ctx->ecx + kLevelRouteCycles, Read32(ctx->ecx + kLevelRouteCycles) + ctx->eax);
    NativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0x57c17, path_native_reset_goal_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x57c2b, path_native_reset_goal_unwind_funclet, 0x23da18);
