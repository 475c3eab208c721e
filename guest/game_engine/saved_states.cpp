// Saved states: the current level's package written into a save linker (the package's
// short file name, the summary, the objects of two class-flag passes, the linker's tables
// and the summary again in place).
#include "guest/object_system/object_table.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x23ad0, wide_string_right);
GUEST_EXTERN(0x26880, wide_string_mid);
GUEST_EXTERN(0x2a190, position_saver_write_names);
GUEST_EXTERN(0x2a260, position_saver_write_imports);
GUEST_EXTERN(0x2a480, position_saver_write_exports);
GUEST_EXTERN(0x2acf0, package_summary_serialize);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x31a60, wide_string_serialize);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x96110, save_linker_add_object);

namespace guest {
namespace {
constexpr uint32_t kEmptyText = 0x2298a8;
constexpr uint32_t kSeparatorA = 0x2316e4, kSeparatorB = 0x22fafc;
constexpr uint32_t kConfigGlobal = 0x2c2f00, kConfigSlotText = 5;  // offset 20
constexpr uint32_t kConfigSection = 0x23173c, kConfigKey = 0x249830, kSummaryOnlyValue = 0x22f9a0;
constexpr uint32_t kIteratorFile = 0x229c6c, kIteratorExpression = 0x229c98;

// Engine, level, loader and save linker fields.
constexpr uint32_t kEngineLevel = 104, kLevelLoader = 16, kLoaderFileName = 148;
constexpr uint32_t kLinkerSummary = 44, kLinkerArchive = 164, kLinkerWriter = 212;
constexpr uint32_t kArchiveSlotPosition = 10, kArchiveSlotSeek = 13;  // offsets 40, 52
constexpr uint32_t kWriterSlotError = 19;                                 // offset 76
constexpr uint32_t kClassFlags = 1160, kFirstPassBit = 0x4000, kSecondPassBit = 0x2000;

// Frame of engine_level_package_write below ebp.
constexpr uint32_t kIterator = 0x28, kFileName = 0x20, kPiece = 0x14, kPassFlag = 0x08, kSummaryPosition = 0x04;

uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
uint32_t CountedTextOf(uint32_t string) { return Read32(string + 4) != 0 ? Read32(string) : kEmptyText; }

// The writer check between the steps: true when the linker's writer reports an error.
bool WriterFailed(GuestContext* ctx, uint32_t ret) {
    const uint32_t writer = Read32(ctx->esi + kLinkerWriter);
    if (writer == 0) return false;
    CallThiscall(ctx, ret, VirtualTarget(writer, kWriterSlotError), writer);
    return ctx->eax != 0;
}

// The root-class iterator's start after the class global is known (eax): the assertion
// on a class of 0, then the first object.
void StartIterator(GuestContext* ctx, uint32_t assert_return, uint32_t next_return) {
    const uint32_t it = Local(ctx, kIterator);
    Write32(it, ctx->eax);
    Write32(it + 4, 0xFFFFFFFF);
    if (ctx->eax == 0) CallCdecl(ctx, assert_return, guest_assert_fail, kIteratorExpression, kIteratorFile, 1067u);
    CallThiscall(ctx, next_return, object_iterator_next, it);
}

// One pass over the object table: each object whose class flags masked by `mask` equal
// `want` goes to save_linker_add_object. false when the writer check stopped it.
bool Pass(GuestContext* ctx, uint32_t mask, uint32_t want, uint32_t check_return, uint32_t add_return,
          uint32_t next_return) {
    const uint32_t it = Local(ctx, kIterator);
    while (S32(Read32(it + 4)) < S32(Read32(objects::kTableCount))) {
        if (WriterFailed(ctx, check_return)) return false;
        const uint32_t object = Read32(objects::TableSlot(Read32(it + 4)));
        const uint32_t cls = Read32(object + 36);
        if ((Read32(cls + kClassFlags) & mask) == want) {
            ctx->ecx = ctx->edi;
            PushArgs(ctx, ctx->esi, object, cls, Local(ctx, kPassFlag));
            Call(ctx, add_return, save_linker_add_object);
        }
        CallThiscall(ctx, next_return, object_iterator_next, it);
        YieldCheck(ctx);
    }
    return true;
}
}  // namespace

// this-call on the engine (save linker), ret 4. entry 1: the second pass just after the
// root class's registration call (eax = the class record, its package text still pushed).
static void engine_level_package_write_body(GuestContext* ctx, int entry) {
    uint32_t length = 0;
    if (entry == 1) goto second_pass_registered;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kIterator;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = ctx->ecx;               // E
    ctx->esi = Read32(ctx->ebp + 8);   // X
    if (ctx->esi == 0) goto leave;
    // S = the loader's file name after its last separator.
    ctx->eax = Read32(Read32(ctx->edi + kEngineLevel) + kLevelLoader);
    CallThiscall(ctx, 0x96b0e, wide_string_copy_construct, Local(ctx, kFileName), ctx->eax + kLoaderFileName);
    HostUnwindActionEnter(ctx, 0x12000, Local(ctx, kFileName));
    length = Read32(Local(ctx, kFileName) + 4);
    length = length != 0 ? length - 1 : 0;
    for (ctx->ebx = length - 1; S32(ctx->ebx) >= 0; --ctx->ebx) {
        CallThiscall(ctx, 0x96b4a, wide_string_mid, Local(ctx, kFileName), Local(ctx, kPiece), ctx->ebx, 1u);
        CallCdecl(ctx, 0x96b5e, wcs_compare_nocase, CountedTextOf(Local(ctx, kPiece)), kSeparatorA);
        bool separator = ctx->eax == 0;
        if (!separator) {
            CallCdecl(ctx, 0x96b72, wcs_compare_nocase, CountedTextOf(Local(ctx, kPiece)), kSeparatorB);
            separator = ctx->eax == 0;
        }
        CallThiscall(ctx, 0x96b7e, wide_string_destroy, Local(ctx, kPiece));
        if (separator) {
            length = Read32(Local(ctx, kFileName) + 4);
            length = length != 0 ? length - 1 : 0;
            CallThiscall(ctx, 0x96ba4, wide_string_right, Local(ctx, kFileName), Local(ctx, kPiece),
                         length - ctx->ebx - 1);
            CallThiscall(ctx, 0x96bb2, wide_string_assign, Local(ctx, kFileName), Local(ctx, kPiece));
            CallThiscall(ctx, 0x96bba, wide_string_destroy, Local(ctx, kPiece));
            break;
        }
        YieldCheck(ctx);
    }
    CallCdecl(ctx, 0x96bcc, wide_string_serialize, ctx->esi + kLinkerArchive, Local(ctx, kFileName));
    if (WriterFailed(ctx, 0x96be0)) goto done;
    CallThiscall(ctx, 0x96bf4, VirtualTarget(ctx->esi + kLinkerArchive, kArchiveSlotPosition),
                 ctx->esi + kLinkerArchive);
    Write32(Local(ctx, kSummaryPosition), ctx->eax);
    CallCdecl(ctx, 0x96c08, package_summary_serialize, ctx->esi + kLinkerArchive, ctx->esi + kLinkerSummary);
    if (WriterFailed(ctx, 0x96c1c)) goto done;
    // A configured value may ask for the name and summary alone.
    {
        const uint32_t config = Read32(kConfigGlobal);
        CallThiscall(ctx, 0x96c38, VirtualTarget(config, kConfigSlotText), config, kConfigSection, kConfigKey, 0u);
        ctx->ebx = ctx->eax;
    }
    CallCdecl(ctx, 0x96c44, wcs_length, ctx->ebx);
    if (S32(ctx->eax) >= 1) {
        CallCdecl(ctx, 0x96c56, wcs_compare_nocase, ctx->ebx, kSummaryOnlyValue);
        if (ctx->eax == 0) goto done;
    }
    // First pass: classes with 0x4000; one flag serves both passes.
    ClassGetInline(ctx, kRootClass, 0x96c6f, 0x96c7f);
    StartIterator(ctx, 0x96ca0, 0x96cae);
    Write8(Local(ctx, kPassFlag), 0);
    if (!Pass(ctx, kFirstPassBit, kFirstPassBit, 0x96cd0, 0x96d0a, 0x96d1a)) goto done;
    // Second pass: 0x2000 without 0x4000.
    ctx->eax = Read32(kRootClass.global);
    if (ctx->eax == 0) {
        Push(ctx, kRootClass.package);
        Call(ctx, 0x96da8, kRootClass.registration);
    second_pass_registered:             // 0x96da8: eax = the class record, package text pushed
        ctx->esp += 4;
        Write32(kRootClass.global, ctx->eax);
        Call(ctx, 0x96db7, kRootClass.link);
        ctx->eax = Read32(kRootClass.global);
    }
    StartIterator(ctx, 0x96dd8, 0x96de6);
    if (!Pass(ctx, kFirstPassBit | kSecondPassBit, kSecondPassBit, 0x96e08, 0x96e42, 0x96e52)) goto done;
    // The tables, then the summary again at its place with their counts and positions.
    ctx->ecx = ctx->esi;
    Call(ctx, 0x96e6c, position_saver_write_names);
    if (WriterFailed(ctx, 0x96e80)) goto done;
    ctx->ecx = ctx->esi;
    Call(ctx, 0x96e8c, position_saver_write_exports);
    if (WriterFailed(ctx, 0x96ea0)) goto done;
    ctx->ecx = ctx->esi;
    Call(ctx, 0x96eac, position_saver_write_imports);
    if (WriterFailed(ctx, 0x96ec0)) goto done;
    CallThiscall(ctx, 0x96ed8, VirtualTarget(ctx->esi + kLinkerArchive, kArchiveSlotSeek), ctx->esi + kLinkerArchive,
                 Read32(Local(ctx, kSummaryPosition)));
    if (WriterFailed(ctx, 0x96eec)) goto done;
    CallCdecl(ctx, 0x96f00, package_summary_serialize, ctx->esi + kLinkerArchive, ctx->esi + kLinkerSummary);
    WriterFailed(ctx, 0x96f14);
done:
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x96f24, wide_string_destroy, Local(ctx, kFileName));
leave:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace guest

GUEST_FUNCTION(0x96ad0, engine_level_package_write) { engine_level_package_write_body(ctx, 0); }
GUEST_ENTRY(0x96da8, engine_level_package_write_96da8) { engine_level_package_write_body(ctx, 1); }
