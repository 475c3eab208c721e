// The natives file's named-entry lookup, last-point offset and two fixed natives, the
// message, engine hand-off and object natives, and the text natives.
// The fixed warning and the release of +780 run under the engine's guard with their frame
// handlers (script form); their catch funclets' slots are not given: the caught text at
// ebp-0x18 and the throw slot at ebp-0x14, above the locals. The other guarded natives'
// frame handlers are not given: each runs under a host guard (its form and name), and
// their catch funclets stay untranslated (nothing reaches them). The natives whose image
// frame (handler 0x1a2fc0) only releases their string give no address for that step: a
// host unwind action releases it instead. The calls' return addresses are chosen inside
// each routine.
#include "guest/engine/actor_script_natives/framed_native.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x3b760, object_find);
GUEST_EXTERN(0x43e40, object_static_load);
GUEST_EXTERN(0x4b140, noop_function);
GUEST_EXTERN(0x4b460, wide_string_empty_make);
GUEST_EXTERN(0x63800, named_object_array_add);
GUEST_EXTERN(0x69ad0, actor_mesh_instance_release);
GUEST_EXTERN(0x94660, cast_to_object140);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x110020, url_to_text);

namespace guest {
namespace {
// Actor fields.
constexpr uint32_t kName = 32, kPointKey = 132, kVector276 = 276, kLevel = 508, kHeld772 = 772, kLoaded780 = 780,
                   kHolder784 = 784, kTable788 = 788, kPlayer = 2480;
// The holder's 20-byte records (name index +12, table byte +16), the table's 12-byte
// entries, the point record's points.
constexpr uint32_t kHolderData = 40, kHolderCount = 44, kRecordBytes = 20, kRecordName = 12, kRecordTableByte = 16;
constexpr uint32_t kTableData = 48, kEntryBytes = 12;
constexpr uint32_t kPointCount = 52, kPointFlag = 81, kPointData = 180, kPointBytes = 12;
constexpr uint8_t kNoIndex = 255;
// The level: its engine object and its travel address (host string +72, port +84).
constexpr uint32_t kEngine = 56, kTravelUrl = 60, kUrlHost = 72, kUrlPort = 84;

constexpr uint32_t kLogDeviceGlobal = 0x296190, kSecondLogDeviceGlobal = 0x2c2efc, kNameTableGlobal = 0x381030;
constexpr uint32_t kNameTextOffset = 12;
constexpr uint32_t kEventSlot = 4, kDeleteSlot = 3, kLevelSlot38 = 38, kEngineSlot36 = 36;
constexpr uint32_t kEventNameGlobal = 0x4486b8;
constexpr uint32_t kLoadFlags = 0x2002, kLogEvent = 760, kNoObject = 0xFFFFFFFFu;
constexpr ClassRef kObject140Class{0x417f14, 0x61c30, 0x5fac0, 0, 0x230498};

// Game data: the formats and fixed texts.
constexpr uint32_t kNotFoundFormat = 0x251f0c, kNoEntryFormat = 0x251eb8, kFixedWarningText = 0x251f6c;
constexpr uint32_t kLoadFailedFormat = 0x24b1d8, kReplacedFormat = 0x24b248, kHostPortFormat = 0x252094;

constexpr uint32_t kDestroyText = 0x11e90;  // the unwind action's release of a local string

uint32_t NameText(uint32_t name) { return Read32(Read32(kNameTableGlobal) + 4 * name) + kNameTextOffset; }

// A text parameter whose string the host unwind action releases while it is open.
void GuardedTextParam(GuestContext* ctx, const RecordNative& n, uint32_t local, uint32_t call) {
    for (uint32_t i = 0; i < 12; i += 4) Write32(local + i, 0);
    HostUnwindActionEnter(ctx, kDestroyText, local);
    ScriptNativeParameter(ctx, n.frame, local, n.At(call));
}
// The string released, its unwind action closed first.
void ReleaseGuardedText(GuestContext* ctx, const RecordNative& n, uint32_t local, uint32_t call) {
    HostUnwindActionLeave(ctx);
    ReleaseText(ctx, n, local, call);
}
// A temporary string's result: the result slot assigned the string, which is released.
void AssignResultAndRelease(GuestContext* ctx, const RecordNative& n, uint32_t string, uint32_t call) {
    CallThiscall(ctx, n.At(call), wide_string_assign, n.result, string);
    ReleaseGuardedText(ctx, n, string, call + 1);
}
// A temporary string made by the native, released when an exception passes.
void OpenTemporary(GuestContext* ctx, uint32_t local) {
    for (uint32_t i = 0; i < 12; i += 4) Write32(local + i, 0);
    HostUnwindActionEnter(ctx, kDestroyText, local);
}
}  // namespace
}  // namespace guest

// ---- named-entry lookup, last-point offset and two fixed natives ----

// Script native (name): 12 bytes, the table entry that the holder's first record of the
// name selects. The record's index is held in a byte (255: not found); no match, or a
// record without a table entry (byte 255), is logged and gives zeros, as does a missing
// holder or table object (silently).
GUEST_FUNCTION(0xf0720, actor_native_lookup_by_name12) {
    const RecordNative n = NativeEnter(ctx, 0xf0720, 4);
    const uint32_t self = n.object, name = NativeOnlyParam(ctx, n);
    uint32_t words[3] = {0, 0, 0};
    const uint32_t holder = Read32(self + kHolder784), table = Read32(self + kTable788);
    if (holder != 0 && table != 0) {
        uint32_t i = 0;
        for (; S32(i) < S32(Read32(holder + kHolderCount)); ++i) {
            if (Read32(Read32(holder + kHolderData) + kRecordBytes * i + kRecordName) == name) break;
            YieldCheck(ctx);
        }
        const uint8_t index = S32(i) < S32(Read32(holder + kHolderCount)) ? static_cast<uint8_t>(i) : kNoIndex;
        if (index == kNoIndex) {
            CallCdecl(ctx, n.At(1), output_device_logf, Read32(kLogDeviceGlobal), kNotFoundFormat,
                      NameText(Read32(self + kName)), NameText(name));
        } else if (const uint8_t entry = Read8(Read32(holder + kHolderData) + kRecordBytes * index + kRecordTableByte);
                   entry == kNoIndex) {
            CallCdecl(ctx, n.At(2), output_device_logf, Read32(kLogDeviceGlobal), kNoEntryFormat,
                      NameText(Read32(self + kName)), NameText(name));
        } else {
            for (uint32_t w = 0; w < 3; ++w) words[w] = Read32(Read32(table + kTableData) + kEntryBytes * entry + 4 * w);
        }
    }
    for (uint32_t w = 0; w < 3; ++w) Write32(n.result + 4 * w, words[w]);
    NativeLeave(ctx, n);
}

// Script native without parameters: the last point of the holder's point record for the
// actor's key +132 less the actor's vector +276, as three floats. A record that is missing,
// flagged as unused (+81 = 0) or without points gives (0, 0, 0), as does a missing holder.
GUEST_FUNCTION(0xf0840, actor_native_last_point_offset) {
    const RecordNative n = NativeEnter(ctx, 0xf0840, 0);
    const uint32_t self = n.object;
    ScriptNativeEndParameters(n.frame);
    float offset[3] = {0, 0, 0};
    if (const uint32_t holder = Read32(self + kHolder784); holder != 0) {
        CallThiscall(ctx, n.At(0), named_object_array_add, holder, Read32(self + kPointKey));
        const uint32_t record = ctx->eax;
        if (record != 0 && Read8(record + kPointFlag) != 0 && S32(Read32(record + kPointCount)) > 0) {
            const uint32_t last = Read32(record + kPointData) + kPointBytes * (Read32(record + kPointCount) - 1);
            for (uint32_t i = 0; i < 3; ++i) offset[i] = ReadF32(last + 4 * i) - ReadF32(self + kVector276 + 4 * i);
        }
    }
    for (uint32_t i = 0; i < 3; ++i) Write32(n.result + 4 * i, F32Word(offset[i]));
    NativeLeave(ctx, n);
}

// Script native (a value not used): the fixed warning logged on the frame; the result is 0.
GUEST_FUNCTION(0xf0900, native_fixed_warning) {
    const RecordNative n = FramedNativeEnter(ctx, 0xf0900, 0x1a2f30, 4);
    NativeOnlyParam(ctx, n);
    CallThiscall(ctx, n.At(1), output_device_log, n.frame, kFixedWarningText);
    Write32(n.result, 0);
    FramedNativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0xf0976, native_fixed_warning_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0xf098a, native_fixed_warning_unwind_funclet) {
    FramedNativeScriptFunclet<0xf098a, 0x251f3c>(ctx);
}

// Script native without parameters: the actor's object +780 released; the result is 1. As
// the image's native, it leaves the end-of-parameters byte to the interpreter.
GUEST_FUNCTION(0xf09e0, actor_native_release_object780) {
    const RecordNative n = FramedNativeEnter(ctx, 0xf09e0, 0x1a2f40, 0);
    CallThiscall(ctx, n.At(0), actor_mesh_instance_release, n.object);
    Write32(n.result, 1);
    FramedNativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0xf0a29, actor_native_release_object780_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0xf0a3d, actor_native_release_object780_unwind_funclet) {
    FramedNativeScriptFunclet<0xf0a3d, 0x251fa0>(ctx);
}

// ---- messages, the engine hand-off and objects ----

// Script native (text): the text logged on the frame, then the level's slot 38 with
// (actor, 0). No result is written.
GUEST_FUNCTION(0xf1590, actor_native_log_then_level_slot38) {
    const RecordNative n = NativeEnter(ctx, 0xf1590, 12);
    const uint32_t text = n.locals;
    GuardedTextParam(ctx, n, text, 0);
    ScriptNativeEndParameters(n.frame);
    CallThiscall(ctx, n.At(1), output_device_log, n.frame, StringText(text));
    const uint32_t level = Read32(n.object + kLevel);
    CallThiscall(ctx, n.At(2), VirtualTarget(level, kLevelSlot38), level, n.object, 0u);
    ReleaseGuardedText(ctx, n, text, 3);
    NativeLeave(ctx, n);
}

// Script native (text, byte, value): for an actor with a player object (+2480), the
// actor's script function named by the global 0x4486b8 run without parameters, then the
// engine object's slot 36 with (player, text, value, byte). No result is written.
GUEST_FUNCTION(0xf1650, actor_native_forward_to_engine_slot36) {
    const RecordNative n = NativeEnter(ctx, 0xf1650, 20);
    const uint32_t self = n.object, text = n.locals, byte = n.locals + 12, value = n.locals + 16;
    GuardedTextParam(ctx, n, text, 0);
    NativeParam(ctx, n, byte, 0, 1);
    NativeParam(ctx, n, value, 0, 2);
    ScriptNativeEndParameters(n.frame);
    if (const uint32_t player = Read32(self + kPlayer); player != 0) {
        CallThiscall(ctx, n.At(3), object_find_function_checked, self, Read32(kEventNameGlobal), 0u);
        CallThiscall(ctx, n.At(4), VirtualTarget(self, kEventSlot), self, ctx->eax, 0u, 0u);
        const uint32_t engine = Read32(Read32(self + kLevel) + kEngine);
        CallThiscall(ctx, n.At(5), VirtualTarget(engine, kEngineSlot36), engine, Read32(self + kPlayer),
                     StringText(text), Read32(value), static_cast<uint32_t>(Read8(byte)));
    }
    ReleaseGuardedText(ctx, n, text, 6);
    NativeLeave(ctx, n);
}

// Script native (text): nothing but the parameter taken; the text goes to the empty routine.
GUEST_FUNCTION(0xf1770, actor_native_text_to_noop) {
    const RecordNative n = NativeEnter(ctx, 0xf1770, 12, NativeGuard::kPlain, 0x252008);
    GuardedTextParam(ctx, n, n.locals, 0);
    ScriptNativeEndParameters(n.frame);
    CallCdecl(ctx, n.At(1), noop_function, StringText(n.locals));
    ReleaseGuardedText(ctx, n, n.locals, 2);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xf1810, actor_native_text_to_noop_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf1824, actor_native_text_to_noop_unwind_funclet);

// Script native (text, not used): the empty text.
GUEST_FUNCTION(0xf1840, actor_native_empty_text_of) {
    const RecordNative n = NativeEnter(ctx, 0xf1840, 24, NativeGuard::kPlain, 0x252050);
    const uint32_t text = n.locals, empty = n.locals + 12;
    GuardedTextParam(ctx, n, text, 0);
    ScriptNativeEndParameters(n.frame);
    OpenTemporary(ctx, empty);
    CallCdecl(ctx, n.At(1), wide_string_empty_make, empty);
    AssignResultAndRelease(ctx, n, empty, 2);
    ReleaseGuardedText(ctx, n, text, 5);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xf1901, actor_native_empty_text_of_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf1915, actor_native_empty_text_of_unwind_funclet);

// Script native without parameters: the text of the level's travel address.
GUEST_FUNCTION(0xf1940, actor_native_level_url_text) {
    const RecordNative n = NativeEnter(ctx, 0xf1940, 12);
    ScriptNativeEndParameters(n.frame);
    OpenTemporary(ctx, n.locals);
    CallThiscall(ctx, n.At(0), url_to_text, Read32(n.object + kLevel) + kTravelUrl, n.locals, 0u);
    AssignResultAndRelease(ctx, n, n.locals, 1);
    NativeLeave(ctx, n);
}

// Script native without parameters: the travel address's host and port, by the image's
// format.
GUEST_FUNCTION(0xf19d0, actor_native_level_host_port_text) {
    const RecordNative n = NativeEnter(ctx, 0xf19d0, 12);
    ScriptNativeEndParameters(n.frame);
    const uint32_t level = Read32(n.object + kLevel);
    OpenTemporary(ctx, n.locals);
    CallCdecl(ctx, n.At(0), wide_string_printf, n.locals, kHostPortFormat, StringText(level + kUrlHost),
              Read32(level + kUrlPort));
    AssignResultAndRelease(ctx, n, n.locals, 1);
    NativeLeave(ctx, n);
}

// Script native (text, class): the object of the class and name (under the null outer)
// deleted through its deleting destructor when it is found. No result is written.
GUEST_FUNCTION(0xf2d20, actor_native_delete_named_object) {
    const RecordNative n = NativeEnter(ctx, 0xf2d20, 16, NativeGuard::kPlain, 0x2520e4);
    const uint32_t text = n.locals, cls = n.locals + 12;
    GuardedTextParam(ctx, n, text, 0);
    NativeParam(ctx, n, cls, 0, 1);
    ScriptNativeEndParameters(n.frame);
    CallCdecl(ctx, n.At(2), object_find, Read32(cls), 0u, StringText(text), 0u);
    if (const uint32_t object = ctx->eax; object != 0 && object != kNoObject)
        CallThiscall(ctx, n.At(3), VirtualTarget(object, kDeleteSlot), object, 1u);
    ReleaseGuardedText(ctx, n, text, 4);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xf2df4, actor_native_delete_named_object_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf2e08, actor_native_delete_named_object_unwind_funclet);

// Script native (text): 1 when the object140 of that name loads (stored at +780, through
// the cast, so 0 for an object of another class), else 0 with a logged line. +772 is
// cleared either way; one that was set is reported (its full name taken first, as the
// guest evaluates the arguments).
GUEST_FUNCTION(0xf2e30, actor_native_load_object140) {
    const RecordNative n = NativeEnter(ctx, 0xf2e30, 12, NativeGuard::kPlain, 0x252124);
    const uint32_t self = n.object, text = n.locals;
    GuardedTextParam(ctx, n, text, 0);
    ScriptNativeEndParameters(n.frame);
    ClassGetInline(ctx, kObject140Class, n.At(1), n.At(2));
    CallCdecl(ctx, n.At(3), object_static_load, ctx->eax, 0u, StringText(text), 0u, kLoadFlags, 0u);
    uint32_t loaded = 0;
    if (const uint32_t object = ctx->eax; object == 0 || object == kNoObject) {
        CallCdecl(ctx, n.At(4), output_device_logf_event, Read32(kLogDeviceGlobal), kLogEvent, kLoadFailedFormat,
                  StringText(text));
        Write32(self + kLoaded780, 0);
    } else {
        CallCdecl(ctx, n.At(5), cast_to_object140, object);
        Write32(self + kLoaded780, ctx->eax);
        if (const uint32_t held = Read32(self + kHeld772); held != 0) {
            CallThiscall(ctx, n.At(6), object_full_name, held, 0u);
            const uint32_t held_name = ctx->eax;
            CallThiscall(ctx, n.At(7), object_full_name, self, 0u);
            CallCdecl(ctx, n.At(8), output_device_logf, Read32(kSecondLogDeviceGlobal), kReplacedFormat, ctx->eax,
                      held_name);
        }
        loaded = 1;
    }
    Write32(self + kHeld772, 0);
    Write32(n.result, loaded);
    ReleaseGuardedText(ctx, n, text, 9);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xf2f8c, actor_native_load_object140_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf2fa0, actor_native_load_object140_unwind_funclet);

// Script native without parameters: the empty text.
GUEST_FUNCTION(0xf2fc0, actor_native_empty_text) {
    const RecordNative n = NativeEnter(ctx, 0xf2fc0, 12, NativeGuard::kScript, 0x252158);
    ScriptNativeEndParameters(n.frame);
    OpenTemporary(ctx, n.locals);
    CallThiscall(ctx, n.At(0), wide_string_construct_text, n.locals, framed_native::kEmptyText);
    AssignResultAndRelease(ctx, n, n.locals, 1);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xf303c, actor_native_empty_text_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf3050, actor_native_empty_text_unwind_funclet);
