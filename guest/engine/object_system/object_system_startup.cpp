// The object system's start-up: the command-line switches, the cleared object hash, the
// 33 core classes registered and linked in order, the registrations that waited, the
// rooted transient package, the one name multimap, and the start-up line.
#include "guest/engine/object_system/object_table.h"

GUEST_EXTERN(0x2f830, command_line_text);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x309d0, command_line_has_switch);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x38880, name_multimap_rehash);
GUEST_EXTERN(0x38900, name_multimap_add);
GUEST_EXTERN(0x39f00, objects_register_pending);
GUEST_EXTERN(0x3a5b0, object_add_to_root);
GUEST_EXTERN(0x3ac10, object52_b_construct);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;

namespace guest {
namespace {
constexpr uint32_t kPackageNameText = 0x229908;

struct CoreClass {
    uint32_t global, registration, link;
};
// In the order of registration.
constexpr CoreClass kCoreClasses[] = {
    {0x3850bc, 0x39c20, 0x37340}, {0x2f5a6c, 0x18ee0, 0x194a0}, {0x3850d4, 0x3aa10, 0x3c600},
    {0x385198, 0x4b980, 0x4af10}, {0x385164, 0x44930, 0x449f0}, {0x385194, 0x495d0, 0x48a60},
    {0x2f5a60, 0x18c90, 0x19630}, {0x385190, 0x49510, 0x48860}, {0x38518c, 0x49450, 0x48670},
    {0x385188, 0x49390, 0x48420}, {0x385184, 0x492d0, 0x48230}, {0x385180, 0x491f0, 0x47e40},
    {0x38517c, 0x49130, 0x499e0}, {0x385178, 0x49070, 0x47b00}, {0x385174, 0x48fb0, 0x47700},
    {0x385170, 0x48ef0, 0x47550}, {0x38516c, 0x48e30, 0x47440}, {0x385168, 0x48d70, 0x47290},
    {0x3850e4, 0x3aca0, 0x3ce90}, {0x3850e0, 0x40410, 0x3cbd0}, {0x2f525c, 0x127f0, 0x128b0},
    {0x3850dc, 0x3ca00, 0x3cac0}, {0x3850d8, 0x3c7c0, 0x3c880}, {0x3850d0, 0x3f4a0, 0x40220},
    {0x3850c8, 0x3f320, 0x3c4f0}, {0x3850cc, 0x3f3e0, 0x40110}, {0x3850c4, 0x3d6f0, 0x36710},
    {0x3850c0, 0x3c2f0, 0x3c3b0}, {0x2f5b78, 0x1bba0, 0x1a240}, {0x2f5a74, 0x18b50, 0x19a10},
    {0x2f5a70, 0x18a90, 0x19900}, {0x2f5a64, 0x18d60, 0x19740}, {0x3855b0, 0x4c530, 0x4c240},
};
constexpr uint32_t kStepCount = sizeof kCoreClasses / sizeof kCoreClasses[0];
constexpr uint32_t kPackageClassStep = 21;  // the package class, object52_b

// A step is 32 bytes of code: the test, the registration (its return at +0x13), the store
// of the record and the link (its return at +0x20). The object112_base2 step returns at
// 0x40a97 and 0x40aa4, which puts the steps at 0x40704 + 32 x step; the earlier steps'
// return addresses are chosen from that layout.
constexpr uint32_t StepAt(uint32_t step) { return 0x40704 + 0x20 * step; }

enum Phase { kTest, kRegistration, kStore, kLink };

constexpr uint32_t kSwitchTexts[] = {0x23521c, 0x235208, 0x2351fc};
constexpr uint32_t kSwitchGlobals[] = {0x3850b8, kNameClashSwitch, 0x2c5184};
constexpr uint32_t kNameMap = 0x38104c, kAllocTag = 0x2295b8;
// Frame: the transient package's name at [ebp-0x1c], the map's value and key at
// [ebp-0x20] and [ebp-0x24].
constexpr uint32_t kPackageName = 0x1c, kMapValue = 0x20, kMapKey = 0x24;

// One class step, whose code begins at `at`, from the given phase on; eax holds the
// record at kStore.
void ClassStep(GuestContext* ctx, uint32_t step, uint32_t at, Phase phase) {
    const CoreClass& c = kCoreClasses[step];
    switch (phase) {
        case kTest:
            if (Read32(c.global) != 0) return;
            [[fallthrough]];
        case kRegistration:
            CallCdecl(ctx, at + 0x13, c.registration, kPackageNameText);
            [[fallthrough]];
        case kStore:
            Write32(c.global, ctx->eax);
            [[fallthrough]];
        case kLink:
            Call(ctx, at + 0x20, c.link);
    }
}
}  // namespace

// The start-up from a class step's phase (entry 0 from the start).
static void object_system_static_init_body(GuestContext* ctx, uint32_t first_step, Phase phase) {
    if (first_step == 0 && phase == kTest) {
        GuardFrameEnter(ctx, 0x19b3e3, 16 + 12);
        SetTryState(ctx, 0);
        Write32(kStartupFlag, 1);
        for (uint32_t i = 0; i < 3; ++i) {
            Call(ctx, 0x406b6 + 0x10 * i, command_line_text);
            CallCdecl(ctx, 0x406c0 + 0x10 * i, command_line_has_switch, ctx->eax, kSwitchTexts[i]);
            Write32(kSwitchGlobals[i], ctx->eax);
        }
        for (uint32_t b = 0; b < kHashBuckets; ++b) Write32(kHash + 4 * b, 0);
    }
    for (uint32_t step = first_step; step < kStepCount; ++step) {
        ClassStep(ctx, step, StepAt(step), step == first_step ? phase : kTest);
        YieldCheck(ctx);
    }
    Write32(kInitialised, 1);
    Call(ctx, 0x40b31, objects_register_pending);

    // The transient package: made at the top, constructed, kept and rooted.
    CallThiscall(ctx, 0x40b45, name_find_or_add, ctx->ebp - kPackageName, 0x232cfcu, 1u);
    // The package class on demand, in its own copy of a step's code right after the name
    // call (its return addresses chosen from that layout).
    ClassStep(ctx, kPackageClassStep, 0x40b45, kTest);
    CallCdecl(ctx, 0x40b7a, object_allocate, Read32(kCoreClasses[kPackageClassStep].global), 0u,
              Read32(ctx->ebp - kPackageName), 0u, 0u, Read32(kErrorDevice), 0u);
    if (ctx->eax != 0) CallThiscall(ctx, 0x40b88, object52_b_construct, ctx->eax);
    Write32(kTransientPackage, ctx->eax);
    CallThiscall(ctx, 0x40b94, object_add_to_root, ctx->eax);

    // The name multimap with its one pair. The guest skips the map's set-up without a block
    // but then adds the pair to map 0; the start-up stops there instead.
    const uint32_t allocator = Read32(kAllocator);
    CallThiscall(ctx, 0x40bab, VirtualTarget(allocator, 0), allocator, 20u, kAllocTag);
    if (ctx->eax == 0) FailGuestState(ctx, 0x40690, "no memory for the name multimap");
    ctx->esi = ctx->eax;
    for (uint32_t i = 0; i < 16; i += 4) Write32(ctx->esi + i, 0);
    Write32(ctx->esi + 16, 8);
    CallThiscall(ctx, 0x40bcc, name_multimap_rehash, ctx->esi);
    Write32(kNameMap, ctx->esi);
    CallThiscall(ctx, 0x40be4, name_find_or_add, ctx->ebp - kMapValue, 0x2305c8u, 1u);
    CallThiscall(ctx, 0x40bf6, name_find_or_add, ctx->ebp - kMapKey, 0x232e04u, 1u);
    CallThiscall(ctx, 0x40c08, name_multimap_add, Read32(kNameMap), ctx->ebp - kMapKey, ctx->ebp - kMapValue);
    CallCdecl(ctx, 0x40c1c, output_device_logf_event, Read32(kLogDevice), 762u, 0x2351c0u);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx);
}
}  // namespace guest

// No arguments, once at engine start-up: brings the object system up.
GUEST_FUNCTION(0x40690, object_system_static_init) { object_system_static_init_body(ctx, 0, kTest); }
// Entries inside the class steps (step number counted from 0): each repeats the
// routine from its step's phase to the end.
GUEST_ENTRY(0x4080f, object_system_static_init_4080f) { object_system_static_init_body(ctx, 7, kStore); }
GUEST_ENTRY(0x4086e, object_system_static_init_4086e) { object_system_static_init_body(ctx, 10, kLink); }
GUEST_ENTRY(0x408f7, object_system_static_init_408f7) { object_system_static_init_body(ctx, 15, kRegistration); }
GUEST_ENTRY(0x409fc, object_system_static_init_409fc) { object_system_static_init_body(ctx, 23, kStore); }
GUEST_ENTRY(0x40a20, object_system_static_init_40a20) { object_system_static_init_body(ctx, 24, kLink); }
GUEST_ENTRY(0x40a68, object_system_static_init_40a68) { object_system_static_init_body(ctx, 27, kTest); }
GUEST_ENTRY(0x40a6c, object_system_static_init_40a6c) { object_system_static_init_body(ctx, 27, kTest); }
GUEST_ENTRY(0x40a70, object_system_static_init_40a70) { object_system_static_init_body(ctx, 27, kRegistration); }
GUEST_ENTRY(0x40a78, object_system_static_init_40a78) { object_system_static_init_body(ctx, 27, kStore); }
GUEST_ENTRY(0x40a7c, object_system_static_init_40a7c) { object_system_static_init_body(ctx, 27, kLink); }
GUEST_ENTRY(0x40a80, object_system_static_init_40a80) { object_system_static_init_body(ctx, 27, kLink); }
GUEST_ENTRY(0x40a90, object_system_static_init_40a90) { object_system_static_init_body(ctx, 28, kRegistration); }
GUEST_ENTRY(0x40aa4, object_system_static_init_40aa4) { object_system_static_init_body(ctx, 29, kTest); }
GUEST_ENTRY(0x40aac, object_system_static_init_40aac) { object_system_static_init_body(ctx, 29, kRegistration); }
GUEST_ENTRY(0x40ac4, object_system_static_init_40ac4) { object_system_static_init_body(ctx, 30, kTest); }
GUEST_ENTRY(0x40ac8, object_system_static_init_40ac8) { object_system_static_init_body(ctx, 30, kRegistration); }
GUEST_ENTRY(0x40ad0, object_system_static_init_40ad0) { object_system_static_init_body(ctx, 30, kRegistration); }
GUEST_ENTRY(0x40ad8, object_system_static_init_40ad8) { object_system_static_init_body(ctx, 30, kStore); }
GUEST_RETHROW_FUNCLET(0x40c2d, object_system_static_init_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x40c41, object_system_static_init_unwind_funclet, 0x235198);
