// The handler of the host guards (kit: HostGuardEnter): the guards of routines whose
// own frame handler and catch funclets are not known here. It does what their two
// catches do: a thrown text passes unchanged; anything else has the routine's name
// (unless the guard gives none) appended to the error history (and a second line where
// the guard gives one: an object's full name, a script native's location, a linker's
// full name and its archive's position, or a format with values the routine keeps) and
// goes on to the frames further out. Its entries, like the runtime's other handlers
// without an image address, lie on the XBE header page; so do those of the host frame and
// host catch.
#include "guest/console/exception_handling/eh_glue.h"

GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x36be0, object_full_name);

namespace guest {
namespace {
constexpr uint32_t kTypedMagicFirst = 0x19930520, kTypedMagicLast = 0x19930522;
constexpr uint32_t kLinkerArchivePart = 164, kArchiveSlotPosition = 10, kArchiveSlotTotalSize = 11;
constexpr uint32_t kNameEntries = 0x381030, kNameEntryText = 12;  // the name table's entries, a name's text
constexpr uint32_t kEmptyText = 0x2298a8;  // what an empty counted wide string shows
constexpr uint32_t kAllocatorObject = 0x2961a0, kAllocatorFreeSlot = 2;  // the engine's allocator, its free
// throw_text's throw information: a wide-text pointer too, which the guards' text catch takes.
constexpr uint32_t kThrowInfoThrownText = 0x269490;

// Thrown through throw_formatted_text, throw_text or a text guard's rethrow: a wide-text pointer.
bool IsThrownText(uint32_t record) {
    if (Read32(record) != kCxxExceptionCode || Read32(record + 16) != 3) return false;
    uint32_t magic = Read32(record + 20);
    if (magic < kTypedMagicFirst || magic > kTypedMagicLast) return false;
    uint32_t throw_info = Read32(record + 28);
    if (throw_info == 0) {  // `throw;`: the exception being handled
        uint32_t current = CurrentCxxException();
        return current != 0 && current != record && IsThrownText(current);
    }
    return throw_info == kThrowInfoTextPointer || throw_info == kThrowInfoThrownText;
}
}  // namespace
}  // namespace guest

// cdecl (record, guard registration, context, dispatcher context) -> 1, continue the search.
// tree-check frame-handler: the handler of every host guard, which any routine may open.
GUEST_FUNCTION(0x10fe8, crt_host_guard_handler) {
    const uint32_t record = Arg(ctx, 0), guard = Arg(ctx, 1);
    const HandlerSavedRegisters saved = SaveHandlerRegisters(ctx);
    const uint32_t flags = Read32(record + 4);
    if (!(flags & (kExceptionUnwindingFlags | kExceptionNestedCallFlag)) && !IsThrownText(record)) {
        // A guard of name text 0 stands for a routine whose name the image does not give.
        if (const uint32_t name_text = Read32(guard + 8); name_text != 0)
            RuntimeCallCdecl(ctx, error_history_append_unwind, kGuardNameFormat, name_text);
        if (const uint32_t second_format = Read32(guard + 12); second_format == kScriptLocationFormat) {
            // A script native's guard: the second word is its script frame.
            const uint32_t frame = Read32(guard + 16), node = Read32(frame + 4);
            RuntimeCallThiscall(ctx, object_full_name, node, 0u);
            const uint32_t node_name = ctx->eax;
            RuntimeCallThiscall(ctx, object_full_name, Read32(frame + 8), 0u);
            RuntimeCallCdecl(ctx, error_history_append_unwind, second_format, ctx->eax, node_name,
                             Read32(frame + 12) - Read32(node + 72));
        } else if (second_format == kLinkerPositionFormat) {
            // A linker's archive operation: the second word is the linker; the line gives its
            // full name and the current position of its archive part.
            const uint32_t linker = Read32(guard + 16), archive = linker + kLinkerArchivePart;
            RuntimeCallThiscall(ctx, VirtualTarget(archive, kArchiveSlotPosition), archive);
            const uint32_t position = ctx->eax;
            RuntimeCallThiscall(ctx, object_full_name, linker, 0u);
            RuntimeCallCdecl(ctx, error_history_append_unwind, second_format, ctx->eax, position);
        } else if (second_format != 0) {
            RuntimeCallThiscall(ctx, object_full_name, Read32(guard + 16), 0u);
            RuntimeCallCdecl(ctx, error_history_append_unwind, second_format, ctx->eax);
        }
    }
    RestoreHandlerRegisters(ctx, saved, 1);
    return Ret(ctx);
}

// cdecl (record, guard registration, context, dispatcher context) -> 1, continue the
// search. A host guard with a line of values (kit: HostGuardLineEnter and its wide form):
// the routine's name, then its format with the values its argument words give at this
// moment, taken from the last to the first.
// tree-check frame-handler: the handler of every host guard with a line of values, which any routine may open.
GUEST_FUNCTION(0x10fe4, crt_host_guard_line_handler) {
    const uint32_t record = Arg(ctx, 0), guard = Arg(ctx, 1);
    const HandlerSavedRegisters saved = SaveHandlerRegisters(ctx);
    const uint32_t flags = Read32(record + 4);
    if (!(flags & (kExceptionUnwindingFlags | kExceptionNestedCallFlag)) && !IsThrownText(record)) {
        RuntimeCallCdecl(ctx, error_history_append_unwind, kGuardNameFormat, Read32(guard + 8));
        // Up to two groups of {kinds, three words}; the first group's top byte says a second follows.
        uint32_t kinds[6] = {}, words[6] = {}, count = 0;
        for (uint32_t group = 0; group < 2; ++group) {
            const uint32_t at = guard + 16 + 16 * group, kind_word = Read32(at);
            bool ended = false;
            for (uint32_t i = 0; i < 3 && !ended; ++i) {
                const uint32_t kind = (kind_word >> (8 * i)) & 0xFF;
                if (kind == kLineNone) {
                    ended = true;
                } else {
                    kinds[count] = kind;
                    words[count++] = Read32(at + 4 + 4 * i);
                }
            }
            if (ended || (kind_word & kLineMore) == 0) break;
        }
        uint32_t values[6] = {};
        for (uint32_t i = count; i-- > 0;) {
            const uint32_t kind = kinds[i], word = words[i];
            if (kind == kLineFullNameOf) {
                RuntimeCallThiscall(ctx, object_full_name, word, 0u);
                values[i] = ctx->eax;
            } else if (kind == kLinePathNameOf) {
                RuntimeCallThiscall(ctx, object_path_name, word, 0u, 0u);
                values[i] = ctx->eax;
            } else if (kind == kLineArchivePositionOf || kind == kLineArchiveSizeOf) {
                const uint32_t slot = kind == kLineArchivePositionOf ? kArchiveSlotPosition : kArchiveSlotTotalSize;
                RuntimeCallThiscall(ctx, VirtualTarget(word, slot), word);
                values[i] = ctx->eax;
            } else if (kind == kLineNameTextAt) {
                values[i] = Read32(Read32(kNameEntries) + 4 * Read32(word)) + kNameEntryText;
            } else if (kind == kLineByteAt) {
                values[i] = Read8(word);
            } else if (kind == kLineStringTextAt) {
                values[i] = Read32(word + 4) != 0 ? Read32(word) : kEmptyText;
            } else {
                values[i] = Read32(word);
            }
        }
        for (uint32_t i = count; i-- > 0;) Push(ctx, values[i]);
        Push(ctx, Read32(guard + 12));
        RuntimeCall(ctx, error_history_append_unwind);
        ctx->esp += 4 * (count + 1);
    }
    RestoreHandlerRegisters(ctx, saved, 1);
    return Ret(ctx);
}

// cdecl (record, action registration, context, dispatcher context) -> 1, continue the
// search. The clean-up of a host unwind action (kit: HostUnwindActionEnter) runs as a
// this-call when an exception passes in the search, so that it comes before the name
// entries of the host guards further out, as a routine's unwind actions come before its
// catch.
// tree-check frame-handler: the handler of every host unwind action, which any routine may open.
GUEST_FUNCTION(0x10fe0, crt_host_unwind_action_handler) {
    const uint32_t record = Arg(ctx, 0), action = Arg(ctx, 1);
    const HandlerSavedRegisters saved = SaveHandlerRegisters(ctx);
    if (!(Read32(record + 4) & (kExceptionUnwindingFlags | kExceptionNestedCallFlag)))
        RuntimeCallThiscall(ctx, Read32(action + 8), Read32(action + 12));
    RestoreHandlerRegisters(ctx, saved, 1);
    return Ret(ctx);
}

// cdecl (record, list registration, context, dispatcher context) -> 1, continue the
// search. A host unwind list destruction (kit: HostUnwindListDestroyEnter): the list's
// removal routine runs as a this-call with (0, the list's count), then the storage left
// goes back to the allocator object and the record is emptied, so that nothing of the
// frame's list stays behind the exception.
// tree-check frame-handler: the handler of every host list destruction, which any routine may open.
GUEST_FUNCTION(0x10fa8, crt_host_unwind_list_destroy_handler) {
    const uint32_t record = Arg(ctx, 0), registration = Arg(ctx, 1);
    const HandlerSavedRegisters saved = SaveHandlerRegisters(ctx);
    if (!(Read32(record + 4) & (kExceptionUnwindingFlags | kExceptionNestedCallFlag))) {
        const uint32_t list = Read32(registration + 12);
        RuntimeCallThiscall(ctx, Read32(registration + 8), list, 0u, Read32(list + 4));
        if (const uint32_t storage = Read32(list); storage != 0) {
            const uint32_t allocator = Read32(kAllocatorObject);
            RuntimeCallThiscall(ctx, VirtualTarget(allocator, kAllocatorFreeSlot), allocator, storage);
        }
        for (uint32_t i = 0; i < 12; i += 4) Write32(list + i, 0);
    }
    RestoreHandlerRegisters(ctx, saved, 1);
    return Ret(ctx);
}

// cdecl (record, registration, context, dispatcher context) -> 1, continue the search. The
// unwind step of a host bit clearing (kit: HostUnwindClearBitsEnter): the mask's bits
// cleared in the word when an exception passes in the search.
// tree-check frame-handler: the handler of every host bit clearing, which any routine may open.
GUEST_FUNCTION(0x10fec, crt_host_unwind_clear_bits_handler) {
    const uint32_t record = Arg(ctx, 0), registration = Arg(ctx, 1);
    if (!(Read32(record + 4) & (kExceptionUnwindingFlags | kExceptionNestedCallFlag))) {
        const uint32_t word = Read32(registration + 8);
        Write32(word, Read32(word) & ~Read32(registration + 12));
    }
    ctx->eax = 1;
    return Ret(ctx);
}

// cdecl (record, registration, context, dispatcher context) -> 1, continue the search.
// The frame handler of a routine whose own handler the image gives no address for (kit:
// kHostFrameHandler): its guards and catches are host registrations of their own.
// tree-check frame-handler: the frame handler of every routine whose own handler has no address.
GUEST_FUNCTION(0x10fb0, crt_host_frame_handler) {
    ctx->eax = 1;
    return Ret(ctx);
}

// cdecl (record, catch registration, context, dispatcher context). A host catch of a
// thrown text (kit: HostCatchEnter): the text pointer goes to the catch slot, the
// registrations above unwind, the catch leaves the chain, the catch block runs in the
// frame and the routine resumes at the block's result with the frame's saved esp. The
// block runs without a catch guard: a `throw;` inside it does not throw this text again
// (it finds the exception of a catch further out that is running, or none).
// tree-check frame-handler: the handler of every host catch, which any typed frame may open.
GUEST_FUNCTION(0x10fac, crt_host_catch_handler) {
    const uint32_t record = Arg(ctx, 0), registration = Arg(ctx, 1);
    const uint32_t flags = Read32(record + 4);
    if (!(flags & (kExceptionUnwindingFlags | kExceptionNestedCallFlag)) && IsThrownText(record)) {
        const uint32_t thrown = Read32(record + 28) == 0 ? CurrentCxxException() : record;
        const uint32_t block = Read32(registration + 8), frame = Read32(registration + 16);
        Write32(frame + Read32(registration + 12), Read32(Read32(thrown + 24)));
        UnwindChainTo(ctx, registration, thrown);
        Write32(thrown + 4, Read32(thrown + 4) & ~2u);
        Write32(Fs(ctx, 0), Read32(registration));
        const uint32_t continuation = CallInFrame(ctx, block, frame);
        ctx->ebp = frame;
        ctx->esp = Read32(frame - 16);
        throw GuestResume{continuation};
    }
    ctx->eax = 1;
    return Ret(ctx);
}
