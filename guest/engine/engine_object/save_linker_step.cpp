// The engine file's save-linker object step (one object written into a level package
// through the save linker's archive, its export record kept), the object-reference
// array's add and empty that report to the change recorder, and the actor iterator.
#include "guest/engine/containers/common_sequences.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x28ae0, linker_export_add_object);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x39330, properties_write_delta);
GUEST_EXTERN(0x56be0, cast_to_actor_base);

namespace guest {
namespace {
constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0x4ff90, 0x230498};

// Save linker fields.
constexpr uint32_t kLinkerArchive = 164, kLinkerError = 208, kLinkerWriter = 212;
constexpr uint32_t kArchiveSlotPosition = 10, kWriterSlotSize = 11, kObjectSlotSerialize = 11;  // offsets 40, 44, 44
constexpr uint32_t kSizeLimit = 0x244000;
constexpr uint32_t kClassFlags = 1160, kClassDefaults = 1240, kKeepWhenFull = 0x4000;
constexpr uint32_t kActorFlags = 392;

// Object-reference arrays.
constexpr uint32_t kRecorderGlobal = 0x2c2f04, kRecorderSlotReport = 1;  // offset 4
constexpr uint32_t kRefSerialiser = 0x95080, kRefDestructor = 0x4b140;
constexpr uint32_t kIteratorFile = 0x229c6c, kIteratorExpression = 0x229c98;

uint32_t ArchivePosition(GuestContext* ctx, uint32_t ret, uint32_t archive) {
    CallThiscall(ctx, ret, VirtualTarget(archive, kArchiveSlotPosition), archive);
    return ctx->eax;
}

// The recorder's report of (first, number, direction) on an object-reference array.
void ReportChange(GuestContext* ctx, uint32_t ret, uint32_t array, uint32_t first, uint32_t n, uint32_t direction) {
    const uint32_t recorder = Read32(kRecorderGlobal);
    if (recorder == 0) return;
    CallThiscall(ctx, ret, VirtualTarget(recorder, kRecorderSlotReport), recorder, Read32(array + 12), array, first, n,
                 direction, 4u, kRefSerialiser, kRefDestructor);
}
}  // namespace

// save linker K, object O, O's class C, flag byte of the pass; ret 16, ecx not read.
static void save_linker_add_object_body(GuestContext* ctx) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esi = Stack(ctx, 0x14);  // K
    ctx->edi = Stack(ctx, 0x18);  // O
    ctx->ebx = Stack(ctx, 0x1C);  // C
    const uint32_t flag = Stack(ctx, 0x20);
    ctx->ebp = ArchivePosition(ctx, 0x96128, ctx->esi + kLinkerArchive);  // the position before the object
    do {
        if (Read32(ctx->esi + kLinkerError) != 0) break;
        if (Read8(flag) == 0) {
            const uint32_t writer = Read32(ctx->esi + kLinkerWriter);
            CallThiscall(ctx, 0x96159, VirtualTarget(writer, kWriterSlotSize), writer);
            // The size is compared as a signed number, as the archives' other size tests are:
            // a negative report (no size) never fills the file.
            if (S32(ctx->eax) >= S32(kSizeLimit)) Write8(flag, 1);
        }
        // Once the file is full only classes that ask for it are written.
        if (Read8(flag) != 0 && (Read32(ctx->ebx + kClassFlags) & kKeepWhenFull) == 0) break;
        ClassGetInline(ctx, kActorBase, 0x96190, 0x9619a);
        if (ClassChainHolds(ctx, Read32(ctx->edi + 36), ctx->eax)) {
            CallCdecl(ctx, 0x961b5, cast_to_actor_base, ctx->edi);
            if ((Read8(ctx->eax + kActorFlags) & 1) != 0) break;
        }
        CallCdecl(ctx, 0x961dc, properties_write_delta, ctx->esi + kLinkerArchive, ctx->ebx, ctx->edi, ctx->ebx,
                  Read32(ctx->ebx + kClassDefaults));
        if (Read32(ctx->esi + kLinkerError) != 0) break;
        CallThiscall(ctx, 0x961f4, VirtualTarget(ctx->edi, kObjectSlotSerialize), ctx->edi, ctx->esi + kLinkerArchive);
        if (Read32(ctx->esi + kLinkerError) != 0) break;
        const uint32_t after = ArchivePosition(ctx, 0x96207, ctx->esi + kLinkerArchive);
        // chosen inside the routine: 0x9621d begins the code behind it
        CallThiscall(ctx, 0x96218, linker_export_add_object, ctx->esi, ctx->edi, ctx->ebp, after - ctx->ebp);
    } while (false);
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 16);
}
}  // namespace guest

GUEST_FUNCTION(0x96110, save_linker_add_object) { save_linker_add_object_body(ctx); }
// Begins inside an instruction of the step: its first instruction is not one the routine
// runs and is not known here, so nothing enters it.
GUEST_UNTRANSLATED_ENTRY(0x9616e, save_linker_add_object_9616e);

// this-call (n), ret 4: eax = the index of the first new element.
GUEST_FUNCTION(0x964b0, object_ref_array_add) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t n = Stack(ctx, 0xC);
    ctx->edi = Read32(ctx->esi + 4);
    Write32(ctx->esi + 4, ctx->edi + n);
    if (S32(ctx->edi + n) > S32(Read32(ctx->esi + 8))) {
        Write32(ctx->esi + 8, DynArrayGrownMax(ctx->edi + n));
        CallThiscall(ctx, 0x964e3, dyn_array_realloc, ctx->esi, 4u);
    }
    ReportChange(ctx, 0x96511, ctx->esi, ctx->edi, Stack(ctx, 0xC), 1);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (slack), ret 4: no elements kept, room for slack.
GUEST_FUNCTION(0x96520, object_ref_array_empty) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ReportChange(ctx, 0x96544, ctx->esi, 0, Read32(ctx->esi + 4), 0xFFFFFFFF);
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, Stack(ctx, 8));
    CallThiscall(ctx, 0x96563, dyn_array_realloc, ctx->esi, 4u);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on an iterator record: it starts on the first live actor; eax = this.
GUEST_FUNCTION(0x96570, actor_iterator_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ClassGetInline(ctx, guest::kActorBase, 0x96581, 0x96589);
    Write32(ctx->esi, ctx->eax);
    Write32(ctx->esi + 4, 0xFFFFFFFF);
    if (ctx->eax == 0) CallCdecl(ctx, 0x965a5, guest_assert_fail, guest::kIteratorExpression, guest::kIteratorFile, 1067u);
    CallThiscall(ctx, 0x965ae, object_iterator_next, ctx->esi);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
