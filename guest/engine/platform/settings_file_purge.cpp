// The start-up purge of the settings directory: every file of the first pattern is
// logged and deleted; then, when the settings' threshold is not 0, every file of the
// second pattern whose per-file value exceeds it. The directory, the second pattern's
// suffix and the threshold are the configuration's; the paths stay inside the guest
// drives through the file manager.
//
// Frame: the three guards (states 0, 1, 2, nesting around the whole body, outermost
// first) and the locals' unwind states above them. Calls push return addresses chosen
// inside the routine's range, in the order of its calls (the first loop's pass after
// its entry 0x4b6cc).
#include "guest/engine/script_interpreter/interpreter_words.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x4b3b0, wide_string_path_join_text);
GUEST_EXTERN(0x23a80, wide_string_concat);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x4b150, core_return_zero);
GUEST_EXTERN(0x122a0, wide_string_array_destroy);
GUEST_EXTERN(0x121b0, wide_string_array_remove);

namespace guest {
namespace {
constexpr uint32_t kSettings = 0x2c2f10, kFileManager = 0x2961a4, kAllocator = 0x2961a0, kLogDevice = 0x296190;
constexpr uint32_t kThreshold = 44, kDirectory = 60, kSuffix = 72;
constexpr uint32_t kFirstPattern = 0x2380bc, kPathFormat = 0x2380b0, kSecondPatternName = 0x229ca0,
                   kFirstLog = 0x238078, kSecondLog = 0x238010;
constexpr uint32_t kFindSlot = 10, kDeleteSlot = 3, kFreeSlot = 2;
// Locals below the guards' catch and throw slots (ebp-0x18, ebp-0x14).
constexpr uint32_t kPath1 = 0x24, kList1 = 0x30, kEach = 0x3c, kJoined = 0x48, kPattern2 = 0x54, kList2 = 0x60,
                   kPath2 = 0x6c;
constexpr uint32_t kLocals = kPath2 - 0xC;
// Unwind states: the three guards, then the locals as they come alive.
constexpr int32_t kOuterGuard = 0, kMiddleGuard = 1, kInnerGuard = 2, kPath1Live = 3, kList1Live = 4, kEachLive = 5,
                  kJoinedLive = 6, kPattern2Live = 7, kList2Live = 8, kPath2Live = 9;

uint32_t Settings() { return Read32(kSettings); }
uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }

// The file manager's list of the files matching `pattern`, made in `list`.
void FindFiles(GuestContext* ctx, uint32_t list, uint32_t pattern, uint32_t ret) {
    const uint32_t manager = Read32(kFileManager);
    CallThiscall(ctx, ret, VirtualTarget(manager, kFindSlot), manager, list, pattern, 1u, 0u);
}

void DeleteFile(GuestContext* ctx, uint32_t path, uint32_t ret) {
    const uint32_t manager = Read32(kFileManager);
    // tree-check calling-convention: the file manager's slot 3 deletes a file: (name, 0, 0)
    CallThiscall(ctx, ret, VirtualTarget(manager, kDeleteSlot), manager, path, 0u, 0u);
}

// The path of file `i` of `list` in the directory, made in `path`.
void FilePath(GuestContext* ctx, uint32_t path, uint32_t list, uint32_t i, uint32_t ret) {
    CallCdecl(ctx, ret, wide_string_printf, path, kPathFormat, CountedText(Settings() + kDirectory),
              CountedText(Read32(list) + 12 * i));
}

// entry 1 (0x4b6cc): a pass of the first loop, with the frame open and edi = the index.
void settings_file_purge_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto first_pass;
    GuardFrameEnter(ctx, 0x19bae8, kLocals);
    SetTryState(ctx, kOuterGuard);
    SetTryState(ctx, kMiddleGuard);
    SetTryState(ctx, kInnerGuard);
    CallCdecl(ctx, 0x4b65c, wide_string_printf, Local(ctx, kPath1), kFirstPattern,
              CountedText(Settings() + kDirectory));
    SetTryState(ctx, kPath1Live);
    FindFiles(ctx, Local(ctx, kList1), CountedText(Local(ctx, kPath1)), 0x4b6a5);
    SetTryState(ctx, kList1Live);
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(Local(ctx, kList1) + 4)); ctx->edi += 1) {
    first_pass:
        FilePath(ctx, Local(ctx, kEach), Local(ctx, kList1), ctx->edi, 0x4b6f0);
        SetTryState(ctx, kEachLive);
        CallThiscall(ctx, 0x4b6fd, wide_string_assign, Local(ctx, kPath1), Local(ctx, kEach));
        SetTryState(ctx, kList1Live);
        DestroyTemporary(ctx, Local(ctx, kEach), 0x4b716, 0x4b720);
        CallCdecl(ctx, 0x4b740, output_device_logf, Read32(kLogDevice), kFirstLog, CountedText(Local(ctx, kPath1)));
        DeleteFile(ctx, CountedText(Local(ctx, kPath1)), 0x4b75a);
        YieldCheck(ctx);
    }
    SetTryState(ctx, kPath1Live);
    CallThiscall(ctx, 0x4b770, wide_string_array_destroy, Local(ctx, kList1));
    SetTryState(ctx, kInnerGuard);
    DestroyTemporary(ctx, Local(ctx, kPath1), 0x4b789, 0x4b793);

    CallThiscall(ctx, 0x4b7b3, wide_string_path_join_text, Settings() + kDirectory, Local(ctx, kJoined),
                 kSecondPatternName);
    SetTryState(ctx, kJoinedLive);
    CallThiscall(ctx, 0x4b7c9, wide_string_concat, Local(ctx, kJoined), Local(ctx, kPattern2), Settings() + kSuffix);
    SetTryState(ctx, kPattern2Live);
    FindFiles(ctx, Local(ctx, kList2), CountedText(Local(ctx, kPattern2)), 0x4b7e2);
    SetTryState(ctx, kList2Live);
    DestroyTemporary(ctx, Local(ctx, kPattern2), 0x4b7f5, 0x4b7ff);
    DestroyTemporary(ctx, Local(ctx, kJoined), 0x4b812, 0x4b81c);
    if (Read32(Settings() + kThreshold) != 0) {
        for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(Local(ctx, kList2) + 4)); ctx->edi += 1) {
            FilePath(ctx, Local(ctx, kPath2), Local(ctx, kList2), ctx->edi, 0x4b84a);
            SetTryState(ctx, kPath2Live);
            CallCdecl(ctx, 0x4b857, core_return_zero, CountedText(Local(ctx, kPath2)));
            ctx->esi = ctx->eax;
            if (S32(ctx->esi) > S32(Read32(Settings() + kThreshold))) {
                CallCdecl(ctx, 0x4b87c, output_device_logf, Read32(kLogDevice), kSecondLog,
                          CountedText(Local(ctx, kPath2)), ctx->esi);
                DeleteFile(ctx, CountedText(Local(ctx, kPath2)), 0x4b892);
            }
            SetTryState(ctx, kList2Live);
            DestroyTemporary(ctx, Local(ctx, kPath2), 0x4b8a6, 0x4b8b0);
            YieldCheck(ctx);
        }
    }
    SetTryState(ctx, kInnerGuard);
    {
        const uint32_t list = Local(ctx, kList2);
        CallThiscall(ctx, 0x4b8cb, wide_string_array_remove, list, 0u, Read32(list + 4));
        if (Read32(list) != 0) {
            const uint32_t allocator = Read32(kAllocator);
            CallThiscall(ctx, 0x4b8e0, VirtualTarget(allocator, kFreeSlot), allocator, Read32(list));
        }
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

// () : the purge, once at start-up.
GUEST_FUNCTION(0x4b5f0, system_settings_purge_files) { settings_file_purge_body(ctx, 0); }
GUEST_ENTRY(0x4b6cc, system_settings_purge_files_4b6cc) { settings_file_purge_body(ctx, 1); }
// The first two pairs lie closer together than the full forms (17 and 7 bytes apart). A
// 17-byte rethrow ends in a jump to a throw call elsewhere, which one is not given: its
// throw's return address is chosen at its own end. A 7-byte name funclet pushes its name
// and jumps into the third pair's name funclet, whose calls it runs.
GUEST_RETHROW_FUNCLET(0x4b910, system_settings_purge_files_rethrow_funclet, -0x18, -0x14, eax, ecx, 0x4b921);
GUEST_FUNCTION(0x4b921, system_settings_purge_files_unwind_funclet) {
    GuardUnwindInSharedTail(ctx, 0x4b954, 0x237ff0, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x4b928, system_settings_purge_files_rethrow_funclet_4b928, -0x18, -0x14, eax, ecx, 0x4b939);
GUEST_FUNCTION(0x4b939, system_settings_purge_files_unwind_funclet_4b939) {
    GuardUnwindInSharedTail(ctx, 0x4b954, 0x237fd8, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x4b940, system_settings_purge_files_rethrow_funclet_4b940, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x4b954, system_settings_purge_files_unwind_funclet_4b954, 0x237fb4);
