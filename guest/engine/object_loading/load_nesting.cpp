// Loading brackets: begin and end of a (possibly nested) load, where only the outermost
// end reads the loaded objects through their loaders and post-loads them; the post-load
// check, the root's post-load part, and the two loader services.
#include "guest/engine/object_system/object_table.h"

GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x38e80, object_call_slot7_guarded);
GUEST_EXTERN(0x36e70, object_post_load_if_pending);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;

namespace guest {
namespace {
constexpr uint32_t kLoadDepth = 0x385058, kLoaded = 0x385100, kLoadedCount = 0x385104, kLoadedMax = 0x385108;
constexpr uint32_t kImportLinks = 0x385060, kLoaders = 0x3850e8, kLoaderCount = 0x3850ec;
constexpr uint32_t kUnread = 0x200, kPostLoadPending = 0x1000000, kBasePostLoadReached = 0x20000000,
                   kKeepsImportLinks = 0x4000000;
// PackageLoader words: import and export tables, the ready word, the embedded archive.
constexpr uint32_t kImports = 120, kImportCount = 124, kExports = 132, kReady = 144, kLoaderArchive = 164;
constexpr uint32_t kImportBytes = 28, kImportObject = 16, kExportBytes = 36, kExportObject = 28;
constexpr uint32_t kEndLoadEvent = 776;
constexpr int32_t kNamedSlot = -0x1c;
// The catch of a thrown text finds the text pointer at [ebp-0x1c] of the end's frame.
constexpr int32_t kCaughtText = -0x1c;
// Try states of the end's frame: outer guard, the try, its two inner guards.
constexpr int32_t kOuterGuard = 0, kTry = 1, kReadGuard = 2, kPostLoadGuard = 3;

void EnterNaming(GuestContext* ctx, uint32_t handler) {
    GuardFrameEnter(ctx, handler, 16);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp + static_cast<uint32_t>(kNamedSlot), ctx->esi);
    SetTryState(ctx, 0);
}
void LeaveGuard(GuestContext* ctx) {
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
}
[[noreturn]] void UnwindNamingObject(GuestContext* ctx, uint32_t entry, uint32_t name_text) {
    GuardUnwindWithFullName(ctx, entry, name_text, kNamedSlot, error_history_append_unwind, object_full_name,
                            guest_cxx_throw);
}
uint32_t LoaderAt(uint32_t index) { return Read32(Read32(kLoaders) + 4 * index); }
}  // namespace
}  // namespace guest

// No arguments: raises the nesting counter; an outermost begin asserts that nothing is
// left from the last load and that every open loader is ready.
GUEST_FUNCTION(0x3a2b0, objects_begin_load) {
    GuardFrameEnter(ctx, 0x19add0, 16);
    SetTryState(ctx, 0);
    const uint32_t depth = Read32(kLoadDepth);
    Write32(kLoadDepth, depth + 1);
    if (depth == 0) {
        if (Read32(kLoadedCount) != 0) CallCdecl(ctx, 0x3a2f4, guest_assert_fail, 0x2341c8u, kSourceFile, 3056u);
        if (Read32(kPendingHead) != 0) CallCdecl(ctx, 0x3a30e, guest_assert_fail, 0x2340dcu, kSourceFile, 3057u);
        for (ctx->esi = 0; S32(ctx->esi) < S32(Read32(kLoaderCount)); ctx->esi += 1) {
            if (Read32(LoaderAt(ctx->esi) + kReady) == 0)
                CallCdecl(ctx, 0x3a344, guest_assert_fail, 0x2341b0u, kSourceFile, 3059u);
            YieldCheck(ctx);
        }
    }
    LeaveGuard(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x3a2ba, objects_begin_load_3a2ba);
GUEST_RETHROW_FUNCLET(0x3a364, objects_begin_load_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3a378, objects_begin_load_unwind_funclet, 0x234188);

// No arguments (try wrapper): lowers the counter; the outermost end reads every object
// still to be read through its loader's archive, post-loads every loaded object, empties
// the list and drops the import links to objects that are not kept. A text thrown in
// there is logged by the catch, which leaves the remaining steps undone.
GUEST_TRY_FUNCTION(0x3a3b0, objects_end_load) {
    GuardFrameEnter(ctx, 0x19ade0, 16);
    SetTryState(ctx, kOuterGuard);
    ctx->edi = Read32(kLoadDepth);
    if (S32(ctx->edi) <= 0) CallCdecl(ctx, 0x3a3f0, guest_assert_fail, 0x23429cu, kSourceFile, 3070u);
    Write32(kLoadDepth, ctx->edi - 1);
    if (ctx->edi == 1) {
        SetTryState(ctx, kTry);
        SetTryState(ctx, kReadGuard);
        CallCdecl(ctx, 0x3a41e, output_device_logf_event, Read32(kThirdDevice), kEndLoadEvent, 0x234274u);
        for (ctx->esi = 0; S32(ctx->esi) < S32(Read32(kLoadedCount)); ctx->esi += 1) {
            const uint32_t object = Read32(Read32(kLoaded) + 4 * ctx->esi);
            if ((Read32(object + kFlags) & kUnread) != 0) {
                if (Read32(object + kLoader) == 0) {
                    CallCdecl(ctx, 0x3a45a, guest_assert_fail, 0x234260u, kSourceFile, 3086u);
                    // The loader is read again below: should the report return without one,
                    // the object would be read through an archive part at address 0 + its
                    // offset, whose virtual table is read from there.
                    if (Read32(object + kLoader) == 0)
                        FailGuestState(ctx, 0x3a3b0, "objects_end_load: an unread object has no loader");
                }
                const uint32_t archive = Read32(object + kLoader) + kLoaderArchive;
                CallThiscall(ctx, 0x3a46d, VirtualTarget(archive, 4), archive, object);
            }
            YieldCheck(ctx);
        }
        SetTryState(ctx, kTry);
        SetTryState(ctx, kPostLoadGuard);
        ctx->ebx = Read32(kLoadedCount);
        for (ctx->esi = 0; S32(ctx->esi) < S32(Read32(kLoadedCount)); ctx->esi += 1) {
            CallThiscall(ctx, 0x3a49c, object_post_load_if_pending, Read32(Read32(kLoaded) + 4 * ctx->esi));
            YieldCheck(ctx);
        }
        if (Read32(kLoadedCount) != ctx->ebx) CallCdecl(ctx, 0x3a4bd, guest_assert_fail, 0x234240u, kSourceFile, 3098u);
        Write32(kLoadedCount, 0);
        Write32(kLoadedMax, 0);
        CallThiscall(ctx, 0x3a4d4, dyn_array_realloc, kLoaded, 4u);
        if (Read32(kImportLinks) != 0) {
            for (ctx->esi = 0; S32(ctx->esi) < S32(Read32(kLoaderCount)); ctx->esi += 1) {
                const uint32_t loader = LoaderAt(ctx->esi);
                for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(loader + kImportCount)); ctx->ebx += 1) {
                    const uint32_t record = Read32(loader + kImports) + kImportBytes * ctx->ebx;
                    const uint32_t object = Read32(record + kImportObject);
                    if (object != 0 && (Read32(object + kFlags) & kKeepsImportLinks) == 0)
                        Write32(record + kImportObject, 0);
                    YieldCheck(ctx);
                }
                YieldCheck(ctx);
            }
            Write32(kImportLinks, 0);
        }
        SetTryState(ctx, kTry);
    }
    LeaveGuard(ctx);
    return Ret(ctx);
}
// The catch continuation: the routine's exit.
GUEST_ENTRY(0x3a521, objects_end_load_3a521) {
    LeaveGuard(ctx);
    return Ret(ctx);
}
// The two inner guards' pairs are 17 and 7 bytes long. A rethrow ends in a jump to a throw
// call elsewhere, which one is not given: its throw's return address is chosen at its own
// end. A name funclet pushes its name and jumps into the outer guard's name funclet at
// 0x3a58f, the routine's only full one, whose calls it runs.
GUEST_RETHROW_FUNCLET(0x3a532, objects_end_load_rethrow_funclet_3a532, -0x18, -0x14, eax, ecx, 0x3a543);
GUEST_FUNCTION(0x3a543, objects_end_load_unwind_funclet_3a543) {
    GuardUnwindInSharedTail(ctx, 0x3a58f, 0x234220, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x3a54a, objects_end_load_rethrow_funclet_3a54a, -0x18, -0x14, eax, ecx, 0x3a55b);
GUEST_FUNCTION(0x3a55b, objects_end_load_unwind_funclet_3a55b) {
    GuardUnwindInSharedTail(ctx, 0x3a58f, 0x234200, error_history_append_unwind, guest_cxx_throw);
}
GUEST_UNTRANSLATED_ENTRY(0x3a55d, objects_end_load_3a55d);
// The catch of a thrown text: the text goes on the error device as it is (a percent sign
// in it is no directive), and the routine resumes at its exit. The text is logged through
// the plain log rather than the formatting one: only the plain log keeps it verbatim.
GUEST_ENTRY(0x3a562, objects_end_load_3a562) {
    const uint32_t text = Read32(ctx->ebp + static_cast<uint32_t>(kCaughtText));
    CallThiscall(ctx, 0x3a571, output_device_log, Read32(kErrorDevice), text);
    ctx->eax = 0x3a521;
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x3a57b, objects_end_load_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3a58f, objects_end_load_unwind_funclet, 0x2341dc);

// this-call: an object whose post-load is pending runs its post-load operation (slot 8);
// one whose chain did not reach the root's part is reported, and stays loaded.
GUEST_FUNCTION(0x36e70, object_post_load_if_pending) {
    EnterNaming(ctx, 0x19abe0);
    if ((Read32(ctx->esi + kFlags) & kPostLoadPending) != 0) {
        Write32(ctx->esi + kFlags, Read32(ctx->esi + kFlags) & 0xdeffffffu);
        CallThiscall(ctx, 0x36eae, VirtualTarget(ctx->esi, 8), ctx->esi);
        if ((Read32(ctx->esi + kFlags) & kBasePostLoadReached) == 0) {
            CallThiscall(ctx, 0x36ebf, object_full_name, ctx->esi, 0u);
            CallCdecl(ctx, 0x36ed2, output_device_logf, Read32(kErrorDevice), 0x233578u, ctx->eax);
        }
    }
    LeaveGuard(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x36eec, object_post_load_if_needed_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x36f00, object_post_load_if_needed_unwind_funclet) { UnwindNamingObject(ctx, 0x36f00, 0x23353c); }

// this-call: the root class's post-load part (slot 8) marks itself reached.
GUEST_FUNCTION(0x38e70, object_post_load_base) {
    Write32(ctx->ecx + kFlags, Read32(ctx->ecx + kFlags) | kBasePostLoadReached);
    return Ret(ctx);
}
// The bytes between the post-load part and the guarded slot-7 call run into the latter.
GUEST_ENTRY(0x38e7d, object_post_load_base_38e7d) { return TailCall(ctx, object_call_slot7_guarded); }

// cdecl (index): eax = that entry of the loader list (the callers keep it in range).
GUEST_FUNCTION(0x37b80, object_loader_at) {
    ctx->eax = LoaderAt(Arg(ctx, 0));
    return Ret(ctx);
}

// this-call (loader or 0, index or -1), ret 8: the export record that named the object
// in its old loader lets go of it; then the object takes the new loader and index.
GUEST_FUNCTION(0x38f10, object_set_loader) {
    EnterNaming(ctx, 0x19ad00);
    const uint32_t loader = Read32(ctx->esi + kLoader);
    if (loader != 0) {
        const uint32_t record = Read32(loader + kExports) + kExportBytes * Read32(ctx->esi + kLoaderIndex);
        if (Read32(record + kExportObject) == 0) CallCdecl(ctx, 0x38f70, guest_assert_fail, 0x233decu, kSourceFile, 268u);
        if (Read32(record + kExportObject) != ctx->esi)
            CallCdecl(ctx, 0x38f90, guest_assert_fail, 0x233dbcu, kSourceFile, 269u);
        Write32(record + kExportObject, 0);
    }
    Write32(ctx->esi + kLoader, Read32(ctx->ebp + 8));
    Write32(ctx->esi + kLoaderIndex, Read32(ctx->ebp + 0xC));
    LeaveGuard(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x38f7e, object_set_loader_38f7e);
GUEST_RETHROW_FUNCLET(0x38fd1, object_set_loader_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x38fe5, object_set_loader_unwind_funclet) { UnwindNamingObject(ctx, 0x38fe5, 0x233d94); }
