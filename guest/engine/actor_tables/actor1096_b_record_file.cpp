// The source file of actor1096_b, a named actor whose two script natives keep a text file
// per level: the save native starts the file or appends the actor's name, location and
// rotation, the load native makes one actor1096_b per record of a given actor's level. With
// them the file's name from the level's name, the narrow writing of a wide string, the cut
// of a string's last characters, and the class's constructor, destructors and registration.
// No return addresses are given here: each call pushes one chosen inside its routine. The
// two natives run under the engine's guard with their frame handlers; their catch
// funclets' slots are not given: the caught text at ebp-0x18 and the throw slot at
// ebp-0x14, above the locals.
// The record file is the player's (saved, editable): the load reads tokens of up to 4,096
// characters, so its frame holds a buffer of that many characters (the image's frame has
// 4,192 bytes of locals, less than the buffer's 8,192 bytes).
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/actor_script_natives/framed_native.h"
#include "guest/engine/collision/object84_classes.h"

GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x136a0, wcs_to_float);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x21f90, wide_string_find);
GUEST_EXTERN(0x239f0, wide_string_concat_text);
GUEST_EXTERN(0x23a80, wide_string_concat);
GUEST_EXTERN(0x23c00, wide_string_construct_count_text);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31050, parse_token_any_space);
GUEST_EXTERN(0x31d00, dyn_array_destroy_elem1_b);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x31dc0, file_load_to_wide_string);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x4ddd0, actor_base_destruct);
GUEST_EXTERN(0x948f0, wide_string_assign);

using namespace guest::serialisable_bases;

namespace guest {
void actor1096_b_destroy(GuestContext* ctx);
void archive_write_narrow_text(GuestContext* ctx);
void actor1096_b_file_open(GuestContext* ctx);
void wide_string_left_chop(GuestContext* ctx);
namespace {
constexpr uint32_t kVtable = 0x2507b0;
constexpr uint32_t kBaseArray = 928, kLevel = 508, kLocation = 620, kRotation = 632, kName = 1084;
constexpr uint32_t kLevelName = 88;
constexpr uint32_t kCreateSlot = 40, kCloseSlot = 18, kOpenReaderSlot = 0, kOpenWriterSlot = 1, kArchiveWriteSlot = 1;
constexpr uint32_t kFileManagerGlobal = 0x2961a4, kLogDeviceGlobal = 0x296190;
constexpr uint32_t kAppendFlags = 0x10;
constexpr uint32_t kEmptyText = 0x2298a8;

// Game data: the texts of the file name and of a record, the two log formats.
constexpr uint32_t kFolderText = 0x250874, kSuffixText = 0x250894, kEndingText = 0x2508a0;
constexpr uint32_t kQuoteText = 0x2313a8, kAfterNameText = 0x2313a0;
constexpr uint32_t kLocationFormat = 0x25092c, kRotationFormat = 0x250918;
constexpr uint32_t kSaveFailedFormat = 0x2508f0, kLoadFailedFormat = 0x2509c8;

constexpr uint32_t kTokenChars = 4096, kTokenBytes = 2 * kTokenChars;
constexpr uint32_t kEndingChars = 4;

// A string's length: count - 1, 0 for an empty string.
uint32_t StringLength(uint32_t string) { return Read32(string + 4) != 0 ? Read32(string + 4) - 1 : 0; }

// The save native's locals: the parameter (at 0), the level name's copy and four strings.
constexpr uint32_t kSaveCopy = 4, kPieceA = 16, kPieceB = 28, kPieceC = 40, kPieceD = 52,
                   kSaveLocals = 64;
// The load native's locals: the parameter, the copy, the file's text, the name, a token's
// string, the text pointer, the location and rotation read, and the token buffer.
constexpr uint32_t kLoadParam = 0, kLoadCopy = 4, kFileText = 16, kNameString = 28, kTokenString = 40,
                   kTextPointer = 52, kReadLocation = 56, kReadRotation = 68, kTokenBuffer = 80,
                   kLoadLocals = kTokenBuffer + kTokenBytes;

// One piece of a record: the string, passed by value (its three words copied), which the
// writer releases.
void WritePiece(GuestContext* ctx, uint32_t archive, uint32_t piece, uint32_t return_address) {
    PushVector(ctx, piece);
    ctx->esi = archive;
    Call(ctx, return_address, archive_write_narrow_text);
    ctx->esp += 12;
}

// The next token of the file's text, made into a counted wide string at `string`.
void NextToken(GuestContext* ctx, const RecordNative& n, uint32_t string, uint32_t call) {
    CallCdecl(ctx, n.At(call), parse_token_any_space, n.locals + kTextPointer, n.locals + kTokenBuffer,
              kTokenChars, 1u);
    CallThiscall(ctx, n.At(call + 1), wide_string_construct_text, string, n.locals + kTokenBuffer);
}
// The next token read as a number (the float in st0, an integer in eax); its string is
// released again. Calls `call` to `call` + 3.
void NextNumber(GuestContext* ctx, const RecordNative& n, GuestFunction convert, uint32_t call) {
    const uint32_t token = n.locals + kTokenString;
    NextToken(ctx, n, token, call);
    CallCdecl(ctx, n.At(call + 2), convert, StringText(token));
    const uint32_t value = ctx->eax;
    CallThiscall(ctx, n.At(call + 3), wide_string_destroy, token);
    ctx->eax = value;
}

// this-call, ret: the base object, the base actor's array words, the vtable.
void actor1096_b_construct(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0xe4a28, object_base_construct);
    for (uint32_t offset = kBaseArray; offset < kBaseArray + 12; offset += 4) Write32(ctx->esi + offset, 0);
    Write32(ctx->esi, kVtable);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// this-call (flags), ret 4: eax = this; bit 0 frees the instance's bytes.
GUEST_FUNCTION(0xe45d0, actor1096_b_delete) { ObjectDeleteBody(ctx, {0xe45d8, 0xe45ea, 1096, actor1096_b_destroy}); }

// this-call: the vtable, the conditional destroy, the name, then the base actor's destructor.
GUEST_FUNCTION(0xe4600, actor1096_b_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kVtable);
    CallThiscall(ctx, 0xe4620, object_conditional_destroy, ctx->esi);
    CallThiscall(ctx, 0xe462c, wide_string_destroy, ctx->esi + kName);
    CallThiscall(ctx, 0xe4634, actor_base_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call on a counted wide string (result, n), ret 8 -> eax = result: a new string of
// the text without its last n characters (the whole text for a negative n, nothing for an
// n past the length).
GUEST_FUNCTION(0xe4530, wide_string_left_chop) {
    const uint32_t string = ctx->ecx, result = Arg(ctx, 0), n = Arg(ctx, 1);
    const int32_t length = S32(StringLength(string));
    int32_t keep = S32(static_cast<uint32_t>(length) - n);
    if (keep < 0) keep = 0;
    if (keep > length) keep = length;
    CallThiscall(ctx, 0xe4577, wide_string_construct_count_text, result, static_cast<uint32_t>(keep),
                 StringText(string));
    ctx->eax = result;
    return Ret(ctx, 8);
}
// Inside the routine; nothing says what the bytes from there do.
GUEST_UNTRANSLATED_ENTRY(0xe4582, wide_string_left_chop_e4582);

// esi = the name string, which becomes the file's name; cdecl (mode byte, flags) -> eax =
// the archive the file manager opens (a writer when the mode is not 0), or 0. A name that
// ends in the ending text (its first occurrence) loses it before the suffix is added.
GUEST_FUNCTION(0xe4660, actor1096_b_file_open) {
    const uint32_t mode = Arg(ctx, 0) & 0xFF, flags = Arg(ctx, 1), name = ctx->esi;
    ctx->esp -= 24;
    const uint32_t first = ctx->esp, second = ctx->esp + 12;
    CallThiscall(ctx, 0xe467c, wide_string_find, name, kEndingText, 0u);
    if (ctx->eax != 0xFFFFFFFFu && ctx->eax == Read32(name + 4) - (kEndingChars + 1)) {
        CallThiscall(ctx, 0xe469a, wide_string_left_chop, name, first, kEndingChars);
        CallThiscall(ctx, 0xe46a5, wide_string_assign, name, first);
        CallThiscall(ctx, 0xe46ae, wide_string_destroy, first);
    }
    CallThiscall(ctx, 0xe46c0, wide_string_concat_text, name, first, kSuffixText);
    CallThiscall(ctx, 0xe46cb, wide_string_assign, name, first);
    CallThiscall(ctx, 0xe46d4, wide_string_destroy, first);
    CallThiscall(ctx, 0xe46e6, wide_string_construct_text, first, kFolderText);
    CallThiscall(ctx, 0xe46f4, wide_string_concat, first, second, name);
    CallThiscall(ctx, 0xe46ff, wide_string_assign, name, second);
    CallThiscall(ctx, 0xe4708, wide_string_destroy, second);
    CallThiscall(ctx, 0xe4711, wide_string_destroy, first);
    const uint32_t manager = Read32(kFileManagerGlobal);
    CallThiscall(ctx, 0xe4735, VirtualTarget(manager, mode != 0 ? kOpenWriterSlot : kOpenReaderSlot), manager,
                 StringText(name), flags, Read32(kLogDeviceGlobal));
    ctx->esp += 24;
    return Ret(ctx);
}
// At a misaligned instruction boundary inside the routine; nothing says what it does.
GUEST_UNTRANSLATED_ENTRY(0xe47a8, actor1096_b_file_open_e47a8);

// esi = the archive; a counted wide string by value on the stack, released here; caller
// pops: the string's characters as bytes (0x7f for 256 and above), without a terminator.
GUEST_FUNCTION(0xe4440, archive_write_narrow_text) {
    const uint32_t archive = ctx->esi, string = ctx->esp + 4, length = StringLength(string);
    ctx->esp -= 12;
    const uint32_t buffer = ctx->esp;
    Write32(buffer, 0);
    Write32(buffer + 4, length);
    Write32(buffer + 8, length);
    CallThiscall(ctx, 0xe4472, dyn_array_realloc, buffer, 1u);
    const uint32_t bytes = Read32(buffer), text = Read32(string);
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t c = Read16(text + 2 * i);
        Write8(bytes + i, c < 256 ? c : 0x7f);
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0xe44c9, VirtualTarget(archive, kArchiveWriteSlot), archive, bytes, length);
    CallThiscall(ctx, 0xe44d3, dyn_array_destroy_elem1_b, buffer);
    CallThiscall(ctx, 0xe44dc, wide_string_destroy, string);
    ctx->esp += 12;
    return Ret(ctx);
}

// Script native (records): with 0, the level's record file started empty; otherwise one
// record appended (the quoted name, the location, the rotation), or a line logged when the
// file cannot be opened.
GUEST_FUNCTION(0xe47f0, actor1096_b_exec_save) {
    const RecordNative n = FramedNativeEnter(ctx, 0xe47f0, 0x1a29a0, kSaveLocals);
    const uint32_t self = n.object, copy = n.locals + kSaveCopy;
    const uint32_t a = n.locals + kPieceA, b = n.locals + kPieceB, c = n.locals + kPieceC, d = n.locals + kPieceD;
    const uint32_t records = NativeOnlyParam(ctx, n);
    CallThiscall(ctx, n.At(1), wide_string_copy_construct, copy, Read32(self + kLevel) + kLevelName);
    const uint32_t saved_esi = ctx->esi;
    const auto open = [&](uint32_t flags, uint32_t call) {
        PushArgs(ctx, 1u, flags);
        ctx->esi = copy;
        Call(ctx, n.At(call), actor1096_b_file_open);
        ctx->esp += 8;
        ctx->esi = saved_esi;
        return ctx->eax;
    };
    const auto close = [&](uint32_t archive, uint32_t call) {
        CallThiscall(ctx, n.At(call), VirtualTarget(archive, kCloseSlot), archive);
    };
    if (records == 0) {
        if (const uint32_t archive = open(0, 2); archive != 0) close(archive, 3);
    } else if (const uint32_t archive = open(kAppendFlags, 4); archive == 0) {
        CallCdecl(ctx, n.At(5), output_device_logf, Read32(kLogDeviceGlobal), kSaveFailedFormat);
    } else {
        CallThiscall(ctx, n.At(6), wide_string_construct_text, a, kQuoteText);
        CallThiscall(ctx, n.At(7), wide_string_concat, a, b, self + kName);
        CallThiscall(ctx, n.At(8), wide_string_concat_text, b, c, kQuoteText);
        CallThiscall(ctx, n.At(9), wide_string_concat_text, c, d, kAfterNameText);
        WritePiece(ctx, archive, d, n.At(10));
        ctx->esi = saved_esi;
        CallThiscall(ctx, n.At(11), wide_string_destroy, c);
        CallThiscall(ctx, n.At(12), wide_string_destroy, b);
        CallThiscall(ctx, n.At(13), wide_string_destroy, a);
        // Each float is widened to a double for the format.
        ctx->esp -= 24;
        for (uint32_t i = 0; i < 3; ++i)
            WriteF64(ctx->esp + 8 * i, static_cast<double>(ReadF32(self + kLocation + 4 * i)));
        PushArgs(ctx, d, kLocationFormat);
        Call(ctx, n.At(14), wide_string_printf);
        ctx->esp += 32;
        WritePiece(ctx, archive, d, n.At(15));
        ctx->esi = saved_esi;
        CallCdecl(ctx, n.At(16), wide_string_printf, d, kRotationFormat, Read32(self + kRotation + 4),
                  Read32(self + kRotation), Read32(self + kRotation + 8));
        WritePiece(ctx, archive, d, n.At(17));
        ctx->esi = saved_esi;
        close(archive, 18);
    }
    CallThiscall(ctx, n.At(19), wide_string_destroy, copy);
    FramedNativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0xe49e7, actor1096_b_exec_save_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe49fb, actor1096_b_exec_save_unwind_funclet, 0x2508b0);

// cdecl (memory or 0): eax = the new actor1096_b.
GUEST_FUNCTION(0xe4a20, actor1096_b_internal_construct) { ClassInternalConstruct(ctx, actor1096_b_construct); }
// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0xe4a30, class_register_actor1096_b) { ClassRegisterInline(ctx, kActor1096BRow); }

// Script native (actor): one actor1096_b made in the actor's level for each record of its
// level's record file, at the record's location and rotation and with its name; a line is
// logged when the file cannot be opened. Its own object is not used; the parameters end
// after the work.
GUEST_FUNCTION(0xe4af0, actor1096_b_exec_load) {
    const RecordNative n = FramedNativeEnter(ctx, 0xe4af0, 0x1a2928, kLoadLocals);
    const uint32_t param = n.locals + kLoadParam, copy = n.locals + kLoadCopy, text = n.locals + kFileText,
                   name = n.locals + kNameString, location = n.locals + kReadLocation,
                   rotation = n.locals + kReadRotation;
    NativeParam(ctx, n, param, 0, 0);
    if (const uint32_t actor = Read32(param); actor != 0) {
        const uint32_t level = Read32(actor + kLevel);
        CallThiscall(ctx, n.At(1), wide_string_copy_construct, copy, level + kLevelName);
        const uint32_t saved_esi = ctx->esi;
        PushArgs(ctx, 0u, 0u);
        ctx->esi = copy;
        Call(ctx, n.At(2), actor1096_b_file_open);
        ctx->esp += 8;
        ctx->esi = saved_esi;
        const uint32_t archive = ctx->eax;
        if (archive == 0) {
            CallCdecl(ctx, n.At(3), output_device_logf, Read32(kLogDeviceGlobal), kLoadFailedFormat);
            CallThiscall(ctx, n.At(4), wide_string_destroy, copy);
        } else {
            for (uint32_t i = 0; i < 12; i += 4) Write32(text + i, 0);
            CallCdecl(ctx, n.At(5), file_load_to_wide_string, text, StringText(copy), Read32(kFileManagerGlobal), 0u);
            Write32(n.locals + kTextPointer, StringText(text));
            NextToken(ctx, n, name, 6);
            for (;;) {
                CallCdecl(ctx, n.At(8), wcs_compare_nocase, StringText(name), kEmptyText);
                if (ctx->eax == 0) break;
                for (uint32_t i = 0; i < 3; ++i) {
                    NextNumber(ctx, n, wcs_to_float, 9);
                    FstpF32(ctx, location + 4 * i);
                }
                // The integers read a, b, c: the rotation's +4, +0 and +8 words.
                const uint32_t order[3] = {4, 0, 8};
                for (uint32_t i = 0; i < 3; ++i) {
                    NextNumber(ctx, n, wcs_to_int, 13);
                    Write32(rotation + order[i], ctx->eax);
                }
                ClassGetInline(ctx, kActor1096BClass, n.At(17), n.At(18));
                const uint32_t cls = ctx->eax;
                PushArgs(ctx, 0u, 0u, 0u);
                PushVector(ctx, rotation);
                PushVector(ctx, location);
                PushArgs(ctx, cls, 0u, 0u, 0u);
                ctx->ecx = level;
                Call(ctx, n.At(19), VirtualTarget(level, kCreateSlot));
                if (const uint32_t created = ctx->eax; created != 0)
                    CallThiscall(ctx, n.At(20), wide_string_assign, created + kName, name);
                CallThiscall(ctx, n.At(21), wide_string_destroy, name);
                NextToken(ctx, n, name, 22);
                YieldCheck(ctx);
            }
            CallThiscall(ctx, n.At(24), VirtualTarget(archive, kCloseSlot), archive);
            CallThiscall(ctx, n.At(25), wide_string_destroy, text);
            CallThiscall(ctx, n.At(26), wide_string_destroy, name);
            CallThiscall(ctx, n.At(27), wide_string_destroy, copy);
        }
    }
    ScriptNativeEndParameters(n.frame);
    FramedNativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0xe4f16, actor1096_b_exec_load_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe4f2a, actor1096_b_exec_load_unwind_funclet, 0x25098c);
