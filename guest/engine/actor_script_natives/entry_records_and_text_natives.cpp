// The natives file's enumerated entry records and its text, command and object-creation
// natives: the enumeration native that hands out the items the file manager delivers as
// records of a pool of 55 object152, the fill of one record with its picture, the picture
// native; the name-to-text map native, the command output through a capture device, the
// marker replacement and the creation of an object104_e.
// Every routine here runs under the engine's guard with its frame handler; their catch
// funclets' slots are not given: the caught text at ebp-0x18 and the throw slot at
// ebp-0x14, above the locals. The calls' return addresses are chosen inside each routine.
// Where the image's code would write through a null picture, pool or new object (an
// allocation that fails), the write is left out; a pool that cannot be allocated hands out
// nothing (the enumeration is not asked) and is tried again by the next call.
#include "guest/engine/actor_script_natives/framed_native.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x12080, wide_string_append_text);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x21f90, wide_string_find);
GUEST_EXTERN(0x23ad0, wide_string_right);
GUEST_EXTERN(0x26830, wide_string_left);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x365f0, object_transient_package_get);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x3e960, object_construct);
GUEST_EXTERN(0x62d50, name_text_pair_set);
GUEST_EXTERN(0x81b30, object104_e_construct);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0xf0b30, object204_checked_cast);
GUEST_EXTERN(0xf0be0, object152_checked_cast);

namespace guest {
void object152_set_entry(GuestContext* ctx);
namespace {
constexpr uint32_t kGamePackageText = 0x230498;
constexpr ClassRef kObject152Class{0x44800c, 0x71430, 0x68ec0, 0, kGamePackageText};
constexpr ClassRef kObject204Class{0x448fc0, 0x10bf70, 0x10a600, 0, kGamePackageText};
constexpr ClassRef kObject104EClass{0x448394, 0x823b0, 0x7f5d0, 0, kGamePackageText};

constexpr uint32_t kAllocatorGlobal = 0x2961a0, kAllocTag = 0x2295b8, kAllocateSlot = 0;
constexpr uint32_t kFileManagerGlobal = 0x2961a4, kLogDeviceGlobal = 0x296190, kErrorDeviceGlobal = 0x296194;
constexpr uint32_t kErrorDeviceQuiet = 4;
constexpr uint32_t kLogEvent = 760;

// The record pool: its address and the index of the record handed out last.
constexpr uint32_t kPoolGlobal = 0x448f84, kPoolIndexGlobal = 0x297f38, kPoolRecords = 55;
// File manager slots: enumeration start, end and next item, stamp text, value of a name.
constexpr uint32_t kStartSlot = 13, kEndSlot = 14, kNextSlot = 15, kStampTextSlot = 17, kNameValueSlot = 21;
// Object152 fields; the picture's and the loader's.
constexpr uint32_t kOuter = 24, kPicture = 100, kFirstName = 104, kNameValue = 128, kStampText = 132,
                   kStamp1 = 144, kStamp2 = 148;
constexpr uint32_t kPictureByte = 40, kPictureFlags = 144, kPictureRecord = 176, kPictureData = 36;
constexpr uint32_t kPictureMode = 5, kLoadedBit = 0x10, kPictureSize = 64;
constexpr uint32_t kPictureSizeSlot = 26, kPictureSetUpSlot = 8;
constexpr uint32_t kLoader = 92, kLoaderReloadSlot = 50, kLoaderLoadSlot = 52;
constexpr uint32_t kLoaderOuterLink = 48, kLoaderWorld = 504;
constexpr uint32_t kNameChars = 256, kStampChars = 72, kPathChars = 1024;

// Game data.
constexpr uint32_t kPathFormat = 0x252344, kFallbackPath = 0x252320, kEmptyPoolText = 0x252440;
constexpr uint32_t kNoMapText = 0x25225c;
constexpr uint32_t kMarkers[3] = {0x2523f0, 0x2523e8, 0x2523e0};
constexpr uint32_t kMarkerChars = 2;
constexpr uint32_t kCaptureVtable = 0x229c94, kCaptureText = 4;

// Object fields of the other natives.
constexpr uint32_t kLevel = 508, kEngine = 56, kCommandInterface = 40, kNameTextMap = 784, kObjectText = 92;

uint32_t StringLength(uint32_t string) { return Read32(string + 4) != 0 ? Read32(string + 4) - 1 : 0; }
uint32_t PictureData(uint32_t picture) { return Read32(Read32(picture + kPictureRecord) + kPictureData); }

// The record's picture object, made on first need (an object204 in the record's outer,
// mode 5, sized 64 x 64 and set up); calls at `at` to `at` + 0x28.
uint32_t EnsurePicture(GuestContext* ctx, uint32_t record, uint32_t at) {
    if (Read32(record + kPicture) != 0) return Read32(record + kPicture);
    ClassGetInline(ctx, kObject204Class, at, at + 6);
    CallCdecl(ctx, at + 0xc, object_construct, ctx->eax, Read32(record + kOuter), 0u, 0u, 0u,
              Read32(kErrorDeviceGlobal));
    CallCdecl(ctx, at + 0x12, object204_checked_cast, ctx->eax);
    const uint32_t picture = ctx->eax;
    Write32(record + kPicture, picture);
    if (picture == 0) return 0;
    Write8(picture + kPictureByte, kPictureMode);
    CallThiscall(ctx, at + 0x1e, VirtualTarget(picture, kPictureSizeSlot), picture, kPictureSize, kPictureSize);
    CallThiscall(ctx, at + 0x28, VirtualTarget(picture, kPictureSetUpSlot), picture);
    return picture;
}
void MarkLoaded(uint32_t picture) {
    if (picture != 0) Write32(picture + kPictureFlags, Read32(picture + kPictureFlags) | kLoadedBit);
}
}  // namespace
}  // namespace guest

// Script native (dotted text, name): 1 when the object's name-to-text map (+784) takes the
// pair, 0 when it refuses it; without a map a warning goes to the frame and the result is 0.
GUEST_FUNCTION(0xf3540, object_exec_map_name_text) {
    const RecordNative n = FramedNativeEnter(ctx, 0xf3540, 0x1a3080, 16);
    const uint32_t text = n.locals, name = n.locals + 12;
    NativeTextParam(ctx, n, text, 0);
    NativeParam(ctx, n, name, 0, 1);
    ScriptNativeEndParameters(n.frame);
    if (const uint32_t map = Read32(n.object + kNameTextMap); map == 0) {
        CallThiscall(ctx, n.At(2), output_device_log, n.frame, kNoMapText);
        Write32(n.result, 0);
    } else {
        CallThiscall(ctx, n.At(3), name_text_pair_set, map, StringText(text), Read32(name));
        Write32(n.result, ctx->eax & 0xFF);
    }
    CallThiscall(ctx, n.At(4), wide_string_destroy, text);
    FramedNativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0xf361f, object_exec_map_name_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0xf3633, object_exec_map_name_text_unwind_funclet) {
    FramedNativeScriptFunclet<0xf3633, 0x252230>(ctx);
}

// Script native of a record (loading object, value): the record's picture reloaded through
// the loader's slot 200, then marked as loaded.
GUEST_FUNCTION(0xf3680, object152_exec_load_picture) {
    const RecordNative n = FramedNativeEnter(ctx, 0xf3680, 0x1a3090, 8);
    NativePlainParams(ctx, n, 2);
    const uint32_t loading = Read32(n.locals), value = Read32(n.locals + 4);
    const uint32_t picture = EnsurePicture(ctx, n.object, n.At(2));
    const uint32_t loader = Read32(loading + kLoader);
    CallThiscall(ctx, n.At(10), VirtualTarget(loader, kLoaderReloadSlot), loader, loading, PictureData(picture), value,
                 kPictureSize, kPictureSize);
    MarkLoaded(picture);
    FramedNativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0xf379b, object152_exec_load_picture_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0xf37af, object152_exec_load_picture_unwind_funclet) {
    FramedNativeScriptFunclet<0xf37af, 0x252288>(ctx);
}

// this-call (first name, second name, stamp word 1, stamp word 2, loading object, value),
// ret 24: the record takes the item's first name, the file manager's value of the second
// name, the stamp and its text; its picture is loaded from the path the second name
// formats, else from the fixed path, with the error device quiet meanwhile.
GUEST_FUNCTION(0xf3800, object152_set_entry) {
    constexpr uint32_t kStampBuffer = 0, kPathBuffer = 2 * kStampChars, kLocals = kPathBuffer + 2 * kPathChars;
    GuardFrameEnter(ctx, 0x1a30a0, framed_native::kGuardSlots + kLocals);
    SetTryState(ctx, 0);
    const uint32_t locals = ctx->ebp - 0xC - framed_native::kGuardSlots - kLocals;
    const uint32_t record = ctx->ecx, first = Read32(ctx->ebp + 8), second = Read32(ctx->ebp + 12),
                   stamp1 = Read32(ctx->ebp + 16), stamp2 = Read32(ctx->ebp + 20), loading = Read32(ctx->ebp + 24),
                   value = Read32(ctx->ebp + 28);
    const uint32_t manager = Read32(kFileManagerGlobal);
    CallThiscall(ctx, 0xf3840, wide_string_assign_text, record + kFirstName, first);
    CallThiscall(ctx, 0xf3852, VirtualTarget(manager, kNameValueSlot), manager, second);
    Write32(record + kNameValue, ctx->eax);
    Write32(record + kStamp1, stamp1);
    Write32(record + kStamp2, stamp2);
    CallThiscall(ctx, 0xf3876, VirtualTarget(manager, kStampTextSlot), manager, stamp1, stamp2, locals + kStampBuffer);
    CallThiscall(ctx, 0xf3884, wide_string_assign_text, record + kStampText, locals + kStampBuffer);
    const uint32_t picture = EnsurePicture(ctx, record, 0xf3890);
    Write32(Read32(kErrorDeviceGlobal) + kErrorDeviceQuiet, 1);
    CallCdecl(ctx, 0xf38d6, wcs_format_1024, locals + kPathBuffer, kPathFormat, second);
    const uint32_t loader = Read32(loading + kLoader);
    CallThiscall(ctx, 0xf390a, VirtualTarget(loader, kLoaderLoadSlot), loader, locals + kPathBuffer, loading,
                 PictureData(picture), value, kPictureSize, kPictureSize);
    if (ctx->eax == 0)
        CallThiscall(ctx, 0xf393e, VirtualTarget(loader, kLoaderLoadSlot), loader, kFallbackPath, loading,
                     PictureData(picture), value, kPictureSize, kPictureSize);
    MarkLoaded(picture);
    Write32(Read32(kErrorDeviceGlobal) + kErrorDeviceQuiet, 0);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 24);
}
GUEST_RETHROW_FUNCLET(0xf399b, object152_set_entry_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xf39af, object152_set_entry_unwind_funclet, 0x2522e0);

// Script native of an actor (command): everything the command prints through the command
// interface of the level's engine object, collected by a capture device.
GUEST_FUNCTION(0xf39d0, actor_exec_command_output) {
    const RecordNative n = FramedNativeEnter(ctx, 0xf39d0, 0x1a30c8, 28);
    const uint32_t command = n.locals, device = n.locals + 12;
    NativeTextParam(ctx, n, command, 0);
    ScriptNativeEndParameters(n.frame);
    Write32(device, kCaptureVtable);
    CallThiscall(ctx, n.At(1), wide_string_construct_text, device + kCaptureText, framed_native::kEmptyText);
    // The command interface is the engine object's second interface, inside it at +40.
    const uint32_t face = Read32(Read32(n.object + kLevel) + kEngine) + kCommandInterface;
    CallThiscall(ctx, n.At(2), VirtualTarget(face, 0), face, StringText(command), device);
    CallThiscall(ctx, n.At(3), wide_string_assign_text, n.result, StringText(device + kCaptureText));
    CallThiscall(ctx, n.At(4), wide_string_destroy, device + kCaptureText);
    CallThiscall(ctx, n.At(5), wide_string_destroy, command);
    FramedNativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0xf3ab4, actor_exec_command_output_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xf3ac8, actor_exec_command_output_unwind_funclet, 0x252364);

namespace guest {
namespace {
// Script native (text 1, text 2, text 3, template): the template with the first occurrence
// of each of the three markers replaced by its text, each looked for in the text made so
// far.
void ReplaceMarkersBody(GuestContext* ctx) {
    constexpr uint32_t kTexts = 0, kTemplate = 36, kWork = 48, kMade = 60, kPiece = 72, kLocals = 84;
    const RecordNative n = FramedNativeEnter(ctx, 0xf3af0, 0x1a3170, kLocals);
    const uint32_t work = n.locals + kWork, made = n.locals + kMade, piece = n.locals + kPiece;
    for (uint32_t k = 0; k < 4; ++k) NativeTextParam(ctx, n, n.locals + kTexts + 12 * k, k);
    ScriptNativeEndParameters(n.frame);
    for (uint32_t w = 0; w < 24; w += 4) Write32(work + w, 0);
    CallThiscall(ctx, n.At(4), wide_string_assign, work, n.locals + kTemplate);
    for (uint32_t k = 0; k < 3; ++k) {
        const auto at = [&n, k](uint32_t call) { return n.At(5 + 9 * k + call); };
        CallThiscall(ctx, at(0), wide_string_find, work, kMarkers[k], 0u);
        const uint32_t i = ctx->eax;
        if (i == 0xFFFFFFFFu) continue;
        CallThiscall(ctx, at(1), wide_string_left, work, piece, i);
        CallThiscall(ctx, at(2), wide_string_assign, made, piece);
        CallThiscall(ctx, at(3), wide_string_destroy, piece);
        CallThiscall(ctx, at(4), wide_string_append_text, made, StringText(n.locals + kTexts + 12 * k));
        CallThiscall(ctx, at(5), wide_string_right, work, piece, StringLength(work) - i - kMarkerChars);
        CallThiscall(ctx, at(6), wide_string_append_text, made, StringText(piece));
        CallThiscall(ctx, at(7), wide_string_destroy, piece);
        CallThiscall(ctx, at(8), wide_string_assign, work, made);
    }
    CallThiscall(ctx, n.At(32), wide_string_assign, n.result, work);
    CallThiscall(ctx, n.At(33), wide_string_destroy, made);
    CallThiscall(ctx, n.At(34), wide_string_destroy, work);
    for (uint32_t k = 0; k < 4; ++k) CallThiscall(ctx, n.At(35 + k), wide_string_destroy, n.locals + kTexts + 12 * k);
    FramedNativeLeave(ctx);
}
}  // namespace
}  // namespace guest
// Two bytes before the routine; it runs the same code.
GUEST_ENTRY(0xf3aee, string_exec_replace_markers_f3aee) { guest::ReplaceMarkersBody(ctx); }
GUEST_FUNCTION(0xf3af0, string_exec_replace_markers) { guest::ReplaceMarkersBody(ctx); }
GUEST_RETHROW_FUNCLET(0xf3e9a, string_exec_replace_markers_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0xf3eae, string_exec_replace_markers_unwind_funclet) {
    FramedNativeScriptFunclet<0xf3eae, 0x2523a0>(ctx);
}

// Script native (out handle, source, loading object, value): the next item of the file
// manager's enumeration of the source, as the next record of the pool (made, 55 records in
// the loading object's world's outer, on the first call), or 0 when the enumeration cannot
// start or is over (the handle then 0).
GUEST_FUNCTION(0xf3f00, object152_exec_next_entry) {
    constexpr uint32_t kHandle = 0, kSource = 4, kLoading = 8, kValue = 12, kWord1 = 16, kWord2 = 20, kNameA = 24,
                       kNameB = kNameA + 2 * kNameChars, kLocals = kNameB + 2 * kNameChars;
    const RecordNative n = FramedNativeEnter(ctx, 0xf3f00, 0x1a3180, kLocals);
    const uint32_t word1 = n.locals + kWord1, word2 = n.locals + kWord2, a = n.locals + kNameA, b = n.locals + kNameB;
    Write32(n.locals + kHandle, 0);
    const uint32_t handle = NativeOutParam(ctx, n, n.locals + kHandle, 0);
    for (uint32_t k = 1; k < 4; ++k) NativeParam(ctx, n, n.locals + 4 * k, 0, k);
    ScriptNativeEndParameters(n.frame);
    const uint32_t source = Read32(n.locals + kSource), loading = Read32(n.locals + kLoading),
                   value = Read32(n.locals + kValue);
    uint32_t result = 0;
    if (Read32(kPoolGlobal) == 0) {
        const uint32_t allocator = Read32(kAllocatorGlobal);
        CallThiscall(ctx, n.At(4), VirtualTarget(allocator, kAllocateSlot), allocator, 4 * kPoolRecords, kAllocTag);
        Write32(kPoolGlobal, ctx->eax);
        for (uint32_t i = 0; i < kPoolRecords && Read32(kPoolGlobal) != 0; ++i) {
            ClassGetInline(ctx, kObject152Class, n.At(5), n.At(6));
            const uint32_t outer = Read32(Read32(Read32(loading + kLoaderOuterLink) + kLoaderWorld) + kOuter);
            CallCdecl(ctx, n.At(7), object_construct, ctx->eax, outer, 0u, 0u, 0u, Read32(kErrorDeviceGlobal));
            CallCdecl(ctx, n.At(8), object152_checked_cast, ctx->eax);
            Write32(Read32(kPoolGlobal) + 4 * i, ctx->eax);
            YieldCheck(ctx);
        }
    }
    if (Read32(kPoolGlobal) != 0) {
        for (uint32_t i = 0; i < 2 * kNameChars; i += 4) {
            Write32(a + i, 0);
            Write32(b + i, 0);
        }
        const uint32_t manager = Read32(kFileManagerGlobal);
        const auto next = [&](uint32_t to_b, uint32_t to_a, uint32_t call) {
            CallThiscall(ctx, n.At(call), VirtualTarget(manager, kNextSlot), manager, handle, to_b, to_a, word1, word2);
            return ctx->eax != 0;
        };
        bool delivered = false;
        if (Read32(handle) == 0) {
            CallThiscall(ctx, n.At(9), VirtualTarget(manager, kStartSlot), manager, source, a);
            if (ctx->eax != 0) {
                delivered = next(b, a, 10);
                if (!delivered) CallThiscall(ctx, n.At(11), VirtualTarget(manager, kEndSlot), manager, source);
            }
        } else if (!(delivered = next(b, a, 12))) {
            next(0, 0, 13);
            CallThiscall(ctx, n.At(14), VirtualTarget(manager, kEndSlot), manager, source);
            Write32(handle, 0);
        }
        if (delivered) {
            const uint32_t index = static_cast<uint32_t>(S32(Read32(kPoolIndexGlobal) + 1) % S32(kPoolRecords));
            Write32(kPoolIndexGlobal, index);
            result = Read32(Read32(kPoolGlobal) + 4 * index);
            if (result == 0) {
                CallCdecl(ctx, n.At(15), output_device_logf_event, Read32(kLogDeviceGlobal), kLogEvent, kEmptyPoolText);
            } else {
                CallThiscall(ctx, n.At(16), object152_set_entry, result, b, a, Read32(word1), Read32(word2), loading,
                             value);
            }
        }
    }
    Write32(n.result, result);
    FramedNativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0xf41ce, object152_exec_next_entry_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0xf41e2, object152_exec_next_entry_unwind_funclet) {
    FramedNativeScriptFunclet<0xf41e2, 0x2523f8>(ctx);
}
// Decodes inside an instruction of the name funclet; nothing says what it does.
GUEST_UNTRANSLATED_ENTRY(0xf41e8, object152_exec_next_entry_unwind_funclet_f41e8);

namespace guest {
namespace {
// Script native (text): a new object104_e in the transient package holding the text.
// Entry 1 begins after the prologue's read of fs:[0] (ebp set, the handler pushed, eax =
// the old head). The calls return after that entry.
void CreateObject104EBody(GuestContext* ctx, bool after_head_read) {
    const RecordNative n = FramedNativeEnter(ctx, 0xf4240, 0x1a31a0, 12, after_head_read);
    const uint32_t text = n.locals;
    NativeTextParam(ctx, n, text, 0);
    ScriptNativeEndParameters(n.frame);
    Call(ctx, n.At(1), object_transient_package_get);
    const uint32_t outer = ctx->eax;
    ClassGetInline(ctx, kObject104EClass, n.At(2), n.At(3));
    CallCdecl(ctx, n.At(4), object_allocate, ctx->eax, outer, 0u, 0u, 0u, Read32(kErrorDeviceGlobal), 0u);
    const uint32_t object = ctx->eax;
    if (object != 0) {
        CallThiscall(ctx, n.At(5), object104_e_construct, object);
        CallThiscall(ctx, n.At(6), wide_string_assign, object + kObjectText, text);
    }
    Write32(n.result, object);
    CallThiscall(ctx, n.At(7), wide_string_destroy, text);
    FramedNativeLeave(ctx);
}
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0xf4230, object104_e_exec_create) { guest::CreateObject104EBody(ctx, false); }
GUEST_ENTRY(0xf4240, object104_e_exec_create_f4240) { guest::CreateObject104EBody(ctx, true); }
GUEST_RETHROW_FUNCLET(0xf4319, object104_e_exec_create_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0xf432d, object104_e_exec_create_unwind_funclet) {
    FramedNativeScriptFunclet<0xf432d, 0x2524d0>(ctx);
}
