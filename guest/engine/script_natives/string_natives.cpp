// The script's string natives: the conversions to and from strings, concatenation, the ordinal and case-blind comparisons,
// length, search, character code, the left, middle and right parts and upper case, the
// localised text and the log lines, property text by name, an object by name, and the two plain substring routines the natives and
// other engine code use.
//
// Every native is a this-call on the running object with (frame, result), ret 8. Its frame,
// from esp after the prologue: the caller's esi, the argument strings (12 bytes each,
// {0, 0, 0} before their fetch), the int arguments (4 bytes each, preset), the result
// temporaries, the property read's text buffer, then the return, the frame and the result
// address. esi holds the frame. Each fetch is one frame step; the end-of-parameters byte
// is skipped unread; the argument strings are released last, in reverse order. The
// natives' own frame handlers are not known: each string temporary has a host unwind
// action (wide_string_destroy) from its clearing or construction to its release, so an
// exception passing a native releases the temporaries it holds.
#include "guest/engine/script_interpreter/interpreter_words.h"

GUEST_EXTERN(0x13650, wcs_compare);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x21f90, wide_string_find);
GUEST_EXTERN(0x239f0, wide_string_concat_text);
GUEST_EXTERN(0x23a80, wide_string_concat);
GUEST_EXTERN(0x23ad0, wide_string_right);
GUEST_EXTERN(0x23b30, wide_string_to_upper);
GUEST_EXTERN(0x23c00, wide_string_construct_count_text);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x26830, wide_string_left);
GUEST_EXTERN(0x26880, wide_string_mid);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x31350, localize_text);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x3b760, object_find);
GUEST_EXTERN(0x43e40, object_static_load);
GUEST_EXTERN(0x238f0, find_field_by_name_text);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x136a0, wcs_to_float);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x33280, name_find_or_add);

namespace guest {
namespace {

constexpr uint32_t kConcatSeparator = 0x229fe4;
constexpr uint32_t kLogDevice = 0x296190;
// The property read's text buffer: 1,024 characters on the guest stack. The export is
// given no length; the string property's plain export stops at the buffer's end.
constexpr uint32_t kExportBufferBytes = 2 * 1024;
constexpr uint32_t kWideStringDestroy = 0x12000;
constexpr uint32_t kMessageFormat = 0x229994;   // one wide-text argument

// The length of a counted wide string: its count less the terminator, 0 when empty.
uint32_t CountedLength(uint32_t string) {
    const uint32_t count = Read32(string + 4);
    return count != 0 ? count - 1 : 0;
}

struct StringNative {
    uint32_t entry;
    uint32_t strings;       // string arguments (up to 3), fetched first
    uint32_t ints;          // int arguments, fetched after them
    uint32_t presets[3];    // the values the int buffers start with
    uint32_t temporaries;   // result strings built before the assignment
    bool end_byte = true;   // the casts consume exactly their operand
    uint32_t value_bytes = 4;
    bool clear_values = true;   // vector and rotator operands are not cleared
    uint32_t buffer_bytes = 0;  // the property read's text buffer
};

// The addresses one native works on. Calls push entry + 0x20, + 0x26, ... in the order
// they are made: the natives' own return addresses are not given.
struct StringSlots {
    uint32_t string[3], value[3], temporary[2], buffer, result;
    uint32_t object;   // the running object (this of the native)
    uint32_t next_return;
    uint32_t Return() {
        const uint32_t r = next_return;
        next_return += 6;
        return r;
    }
};

uint32_t StringFrameBytes(const StringNative& n) {
    return 12 * n.strings + n.value_bytes * n.ints + 12 * n.temporaries + n.buffer_bytes;
}

// A string temporary that an exception passing the native must release: cleared or just
// built. Released in line after HoldLeave, the innermost held first.
void Hold(GuestContext* ctx, uint32_t string) { HostUnwindActionEnter(ctx, kWideStringDestroy, string); }
void HoldLeave(GuestContext* ctx) { HostUnwindActionLeave(ctx); }

// The native from its entry: `operate` writes the result from the fetched arguments.
void RunStringNative(GuestContext* ctx, const StringNative& n, void (*operate)(GuestContext*, StringSlots&)) {
    const uint32_t bytes = StringFrameBytes(n);
    const uint32_t object = ctx->ecx;
    ctx->esp -= bytes;
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, bytes + 8);   // the frame
    StringSlots s{};
    s.next_return = n.entry + 0x20;
    s.object = object;
    uint32_t at = ctx->esp + 4;
    for (uint32_t i = 0; i < n.strings; ++i, at += 12) s.string[i] = at;
    for (uint32_t i = 0; i < n.ints; ++i, at += n.value_bytes) s.value[i] = at;
    for (uint32_t i = 0; i < n.temporaries; ++i, at += 12) s.temporary[i] = at;
    s.buffer = at;
    s.result = Stack(ctx, bytes + 12);
    for (uint32_t i = 0; i < n.strings; ++i) {
        Write32(s.string[i], 0);
        Write32(s.string[i] + 4, 0);
        Write32(s.string[i] + 8, 0);
    }
    for (uint32_t i = 0; i < n.ints && n.clear_values; ++i) Write32(s.value[i], n.presets[i]);
    for (uint32_t i = 0; i < n.strings; ++i) Hold(ctx, s.string[i]);
    for (uint32_t i = 0; i < n.strings; ++i)
        ScriptFrameStep(ctx, ctx->esi, s.string[i], Read32(ctx->esi + 8), s.Return());
    for (uint32_t i = 0; i < n.ints; ++i)
        ScriptFrameStep(ctx, ctx->esi, s.value[i], Read32(ctx->esi + 8), s.Return());
    if (n.end_byte) Write32(ctx->esi + 12, Read32(ctx->esi + 12) + 1);   // the end-of-parameters byte
    operate(ctx, s);
    for (uint32_t i = n.strings; i-- > 0;) {
        HoldLeave(ctx);
        const uint32_t r = s.Return();
        DestroyTemporary(ctx, s.string[i], r, s.Return());
    }
    ctx->esi = Pop(ctx);
    ctx->esp += bytes;
    return Ret(ctx, 8);
}

// The last temporary built assigned to the caller's result string, then every temporary
// released, last built first. Each was held as it was built.
void AssignResult(GuestContext* ctx, StringSlots& s, uint32_t temporaries) {
    CallThiscall(ctx, s.Return(), wide_string_assign, s.result, s.temporary[temporaries - 1]);
    for (uint32_t i = temporaries; i-- > 0;) {
        HoldLeave(ctx);
        const uint32_t r = s.Return();
        DestroyTemporary(ctx, s.temporary[i], r, s.Return());
    }
}

// wcs_compare of the two arguments' texts; eax = the comparison value.
int32_t CompareArguments(GuestContext* ctx, StringSlots& s) {
    CallCdecl(ctx, s.Return(), wcs_compare, CountedText(s.string[0]), CountedText(s.string[1]));
    return S32(ctx->eax);
}

void Concat(GuestContext* ctx, StringSlots& s) {
    CallThiscall(ctx, s.Return(), wide_string_concat, s.string[0], s.temporary[0], s.string[1]);
    Hold(ctx, s.temporary[0]);
    AssignResult(ctx, s, 1);
}
void ConcatSeparated(GuestContext* ctx, StringSlots& s) {
    CallThiscall(ctx, s.Return(), wide_string_concat_text, s.string[0], s.temporary[0], kConcatSeparator);
    Hold(ctx, s.temporary[0]);
    CallThiscall(ctx, s.Return(), wide_string_concat, s.temporary[0], s.temporary[1], s.string[1]);
    Hold(ctx, s.temporary[1]);
    AssignResult(ctx, s, 2);
}
void Less(GuestContext* ctx, StringSlots& s) { Write32(s.result, CompareArguments(ctx, s) < 0 ? 1 : 0); }
void Greater(GuestContext* ctx, StringSlots& s) { Write32(s.result, CompareArguments(ctx, s) > 0 ? 1 : 0); }
void LessEqual(GuestContext* ctx, StringSlots& s) { Write32(s.result, CompareArguments(ctx, s) <= 0 ? 1 : 0); }
void GreaterEqual(GuestContext* ctx, StringSlots& s) { Write32(s.result, CompareArguments(ctx, s) >= 0 ? 1 : 0); }
void Equal(GuestContext* ctx, StringSlots& s) { Write32(s.result, CompareArguments(ctx, s) == 0 ? 1 : 0); }
void NotEqual(GuestContext* ctx, StringSlots& s) { Write32(s.result, CompareArguments(ctx, s) != 0 ? 1 : 0); }
void EqualNocase(GuestContext* ctx, StringSlots& s) {
    CallCdecl(ctx, s.Return(), wcs_compare_nocase, CountedText(s.string[0]), CountedText(s.string[1]));
    Write32(s.result, ctx->eax == 0 ? 1 : 0);
}
void Length(GuestContext*, StringSlots& s) { Write32(s.result, CountedLength(s.string[0])); }
void Find(GuestContext* ctx, StringSlots& s) {
    CallThiscall(ctx, s.Return(), wide_string_find, s.string[0], CountedText(s.string[1]), 0);
    Write32(s.result, ctx->eax);
}
// A negative index reads nothing before the text and gives 0, as an index past it does.
void CharCode(GuestContext*, StringSlots& s) {
    const int32_t i = S32(Read32(s.value[0]));
    const bool inside = i >= 0 && i < S32(CountedLength(s.string[0]));
    Write32(s.result, inside ? Read16(CountedText(s.string[0]) + 2 * static_cast<uint32_t>(i)) : 0);
}
void Right(GuestContext* ctx, StringSlots& s) {
    CallThiscall(ctx, s.Return(), wide_string_right, s.string[0], s.temporary[0], Read32(s.value[0]));
    Hold(ctx, s.temporary[0]);
    AssignResult(ctx, s, 1);
}
void Left(GuestContext* ctx, StringSlots& s) {
    CallThiscall(ctx, s.Return(), wide_string_left, s.string[0], s.temporary[0], Read32(s.value[0]));
    Hold(ctx, s.temporary[0]);
    AssignResult(ctx, s, 1);
}
void Mid(GuestContext* ctx, StringSlots& s) {
    CallThiscall(ctx, s.Return(), wide_string_mid, s.string[0], s.temporary[0], Read32(s.value[0]),
                 Read32(s.value[1]));
    Hold(ctx, s.temporary[0]);
    AssignResult(ctx, s, 1);
}
void Upper(GuestContext* ctx, StringSlots& s) {
    CallThiscall(ctx, s.Return(), wide_string_to_upper, s.string[0], s.temporary[0]);
    Hold(ctx, s.temporary[0]);
    AssignResult(ctx, s, 1);
}
// The message under the event name (770 unless the script names one).
void LogEvent(GuestContext* ctx, StringSlots& s) {
    CallCdecl(ctx, s.Return(), output_device_logf_event, Read32(kLogDevice), Read32(s.value[0]), kMessageFormat,
              CountedText(s.string[0]));
}
// The frame is the output device: the line carries the script's location.
void Warn(GuestContext* ctx, StringSlots& s) {
    CallCdecl(ctx, s.Return(), output_device_logf, ctx->esi, kMessageFormat, CountedText(s.string[0]));
}
// Section, key and package; the current language, and a missing entry is warned about.
void Localize(GuestContext* ctx, StringSlots& s) {
    CallCdecl(ctx, s.Return(), localize_text, CountedText(s.string[0]), CountedText(s.string[1]),
              CountedText(s.string[2]), 0, 0);
    CallThiscall(ctx, s.Return(), wide_string_assign_text, s.result, ctx->eax);
}
// The object of that name and class: only looked up when the last argument is set,
// otherwise loaded (flags 2, and 0x2000 when the third argument is set).
void LoadObjectByName(GuestContext* ctx, StringSlots& s) {
    const uint32_t klass = Read32(s.value[0]);
    if (Read32(s.value[2]) != 0) {
        CallCdecl(ctx, s.Return(), object_find, klass, 0, CountedText(s.string[0]), 0);
    } else {
        const uint32_t flags = Read32(s.value[1]) != 0 ? 0x2002 : 2;
        CallCdecl(ctx, s.Return(), object_static_load, klass, 0, CountedText(s.string[0]), 0, flags, 0);
    }
    Write32(s.result, ctx->eax);
}
// The property of the object's class (or a super class) named by the first argument,
// case-blind, when its object flag 0x4 lets text reach it; eax = 0 otherwise.
uint32_t TextProperty(GuestContext* ctx, StringSlots& s) {
    CallCdecl(ctx, s.Return(), find_field_by_name_text, Read32(s.object + 36), CountedText(s.string[0]));
    if (ctx->eax != 0 && (Read32(ctx->eax + 28) & 0x4) == 0) ctx->eax = 0;
    return ctx->eax;
}
// The buffer cleared, the export written into it, and its text up to the first 0 assigned.
void ReadPropertyText(GuestContext* ctx, StringSlots& s) {
    const uint32_t property = TextProperty(ctx, s);
    if (property == 0) {
        CallThiscall(ctx, s.Return(), wide_string_assign_text, s.result, kEmptyWideText);
        return;
    }
    for (uint32_t i = 0; i < kExportBufferBytes; i += 4) Write32(s.buffer + i, 0);
    CallThiscall(ctx, s.Return(), VirtualTarget(property, 35), property, 0, s.buffer, s.object, s.object, 1);
    CallThiscall(ctx, s.Return(), wide_string_assign_text, s.result, s.buffer);
}
// A property with flag 0x2 is not written by text.
void WritePropertyText(GuestContext* ctx, StringSlots& s) {
    const uint32_t property = TextProperty(ctx, s);
    if (property == 0 || (Read32(property + 60) & 0x2) != 0) return;
    CallThiscall(ctx, s.Return(), VirtualTarget(property, 34), property, CountedText(s.string[1]),
                 s.object + Read32(property + 72), 1);
}
constexpr uint32_t kIntFormat = 0x22f984, kFloatFormat = 0x22f98c, kVectorFormat = 0x22f9b0,
                   kRotatorFormat = 0x22f9c4, kComponentSeparator = 0x22f9ac;
constexpr uint32_t kTrueTexts[2] = {0x22f9a0, 0x2962a8}, kFalseTexts[2] = {0x22f994, 0x296328};

// The float at `at` widened to a double, as the two words printf takes.
uint64_t DoubleBits(uint32_t at) {
    const double d = ReadF32(at);
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return bits;
}
uint32_t DoubleLow(uint32_t at) { return static_cast<uint32_t>(DoubleBits(at)); }
uint32_t DoubleHigh(uint32_t at) { return static_cast<uint32_t>(DoubleBits(at) >> 32); }

void ByteToString(GuestContext* ctx, StringSlots& s) {
    CallCdecl(ctx, s.Return(), wide_string_printf, s.temporary[0], kIntFormat, Read8(s.value[0]));
    Hold(ctx, s.temporary[0]);
    AssignResult(ctx, s, 1);
}
void IntToString(GuestContext* ctx, StringSlots& s) {
    CallCdecl(ctx, s.Return(), wide_string_printf, s.temporary[0], kIntFormat, Read32(s.value[0]));
    Hold(ctx, s.temporary[0]);
    AssignResult(ctx, s, 1);
}
void FloatToString(GuestContext* ctx, StringSlots& s) {
    CallCdecl(ctx, s.Return(), wide_string_printf, s.temporary[0], kFloatFormat, DoubleLow(s.value[0]),
              DoubleHigh(s.value[0]));
    Hold(ctx, s.temporary[0]);
    AssignResult(ctx, s, 1);
}
void VectorToString(GuestContext* ctx, StringSlots& s) {
    const uint32_t v = s.value[0];
    CallCdecl(ctx, s.Return(), wide_string_printf, s.temporary[0], kVectorFormat, DoubleLow(v), DoubleHigh(v),
              DoubleLow(v + 4), DoubleHigh(v + 4), DoubleLow(v + 8), DoubleHigh(v + 8));
    Hold(ctx, s.temporary[0]);
    AssignResult(ctx, s, 1);
}
// Angles are printed within one turn: AND 0xFFFF.
void RotatorToString(GuestContext* ctx, StringSlots& s) {
    const uint32_t r = s.value[0];
    CallCdecl(ctx, s.Return(), wide_string_printf, s.temporary[0], kRotatorFormat, Read32(r) & 0xFFFF,
              Read32(r + 4) & 0xFFFF, Read32(r + 8) & 0xFFFF);
    Hold(ctx, s.temporary[0]);
    AssignResult(ctx, s, 1);
}
uint32_t TextToInt(GuestContext* ctx, StringSlots& s, uint32_t text) {
    CallCdecl(ctx, s.Return(), wcs_to_int, text);
    return ctx->eax;
}
void StringToByte(GuestContext* ctx, StringSlots& s) { Write8(s.result, TextToInt(ctx, s, CountedText(s.string[0])) & 0xFF); }
void StringToInt(GuestContext* ctx, StringSlots& s) { Write32(s.result, TextToInt(ctx, s, CountedText(s.string[0]))); }
// The true and false texts in any letter case, else any non-zero number.
void StringToBool(GuestContext* ctx, StringSlots& s) {
    const uint32_t text = CountedText(s.string[0]);
    const uint32_t known_texts[4] = {kTrueTexts[0], kTrueTexts[1], kFalseTexts[0], kFalseTexts[1]};
    for (uint32_t known : known_texts) {
        CallCdecl(ctx, s.Return(), wcs_compare_nocase, text, known);
        if (ctx->eax == 0) return Write32(s.result, known == kTrueTexts[0] || known == kTrueTexts[1] ? 1 : 0);
    }
    Write32(s.result, TextToInt(ctx, s, text) != 0 ? 1 : 0);
}
// wcs_to_float leaves a double in st(0); stored rounded to single precision.
void TextToFloat(GuestContext* ctx, StringSlots& s, uint32_t text, uint32_t into) {
    CallCdecl(ctx, s.Return(), wcs_to_float, text);
    FstpF32(ctx, into);
}
void StringToFloat(GuestContext* ctx, StringSlots& s) { TextToFloat(ctx, s, CountedText(s.string[0]), s.result); }
void StringToName(GuestContext* ctx, StringSlots& s) {
    CallThiscall(ctx, s.Return(), name_find_or_add, s.result, CountedText(s.string[0]), 0);
}
// Up to three components split by the separator; the missing ones stay 0.
void ParseComponents(GuestContext* ctx, StringSlots& s, bool floats) {
    Write32(s.result + 4, 0);
    Write32(s.result + 8, 0);
    uint32_t text = CountedText(s.string[0]);
    for (uint32_t i = 0; i < 3; ++i) {
        if (floats) {
            TextToFloat(ctx, s, text, s.result + 4 * i);
        } else {
            Write32(s.result + 4 * i, TextToInt(ctx, s, text));
        }
        if (i == 2) break;
        CallCdecl(ctx, s.Return(), wcs_find_substring, text, kComponentSeparator);
        if (ctx->eax == 0) break;
        text = ctx->eax + 2;
    }
}
void StringToVector(GuestContext* ctx, StringSlots& s) { ParseComponents(ctx, s, true); }
void StringToRotator(GuestContext* ctx, StringSlots& s) { ParseComponents(ctx, s, false); }
void Discard(GuestContext*, StringSlots&) {}

}  // namespace
}  // namespace guest

// ---- Conversions to and from strings ----
GUEST_FUNCTION(0x24330, script_cast_byte_to_string) { RunStringNative(ctx, {0x24330, 0, 1, {0}, 1, false}, ByteToString); }
GUEST_FUNCTION(0x243e0, script_cast_int_to_string) { RunStringNative(ctx, {0x243e0, 0, 1, {0}, 1, false}, IntToString); }
GUEST_FUNCTION(0x24490, script_cast_float_to_string) {
    RunStringNative(ctx, {0x24490, 0, 1, {0}, 1, false}, FloatToString);
}
GUEST_FUNCTION(0x24b60, script_cast_vector_to_string) {
    RunStringNative(ctx, {0x24b60, 0, 1, {}, 1, false, 12, false}, VectorToString);
}
GUEST_FUNCTION(0x24c20, script_cast_rotator_to_string) {
    RunStringNative(ctx, {0x24c20, 0, 1, {}, 1, false, 12, false}, RotatorToString);
}
GUEST_FUNCTION(0x24540, script_cast_string_to_byte) { RunStringNative(ctx, {0x24540, 1, 0, {}, 0, false}, StringToByte); }
GUEST_FUNCTION(0x245f0, script_cast_string_to_int) { RunStringNative(ctx, {0x245f0, 1, 0, {}, 0, false}, StringToInt); }
GUEST_FUNCTION(0x246a0, script_cast_string_to_bool) { RunStringNative(ctx, {0x246a0, 1, 0, {}, 0, false}, StringToBool); }
GUEST_FUNCTION(0x247f0, script_cast_string_to_float) {
    RunStringNative(ctx, {0x247f0, 1, 0, {}, 0, false}, StringToFloat);
}
GUEST_FUNCTION(0x248a0, script_cast_string_to_name) { RunStringNative(ctx, {0x248a0, 1, 0, {}, 0, false}, StringToName); }
GUEST_FUNCTION(0x24950, script_cast_string_to_vector) {
    RunStringNative(ctx, {0x24950, 1, 0, {}, 0, false}, StringToVector);
}
GUEST_FUNCTION(0x24a60, script_cast_string_to_rotator) {
    RunStringNative(ctx, {0x24a60, 1, 0, {}, 0, false}, StringToRotator);
}
GUEST_FUNCTION(0x24ce0, script_cast_string_discard) { RunStringNative(ctx, {0x24ce0, 1, 0, {}, 0, false}, Discard); }
// The fill in front of a conversion runs into it.
GUEST_ENTRY(0x2447b, script_cast_float_to_string_2447b) { return TailCall(ctx, script_cast_float_to_string); }
GUEST_ENTRY(0x2448f, script_cast_float_to_string_2448f) { return TailCall(ctx, script_cast_float_to_string); }
GUEST_ENTRY(0x24539, script_cast_string_to_byte_24539) { return TailCall(ctx, script_cast_string_to_byte); }
// Entries inside the conversions; nothing says what the frame holds there.
GUEST_UNTRANSLATED_ENTRY(0x2433f, script_cast_byte_to_string_2433f);
GUEST_UNTRANSLATED_ENTRY(0x24343, script_cast_byte_to_string_24343);
GUEST_UNTRANSLATED_ENTRY(0x2436a, script_cast_byte_to_string_2436a);
GUEST_UNTRANSLATED_ENTRY(0x243ec, script_cast_int_to_string_243ec);
GUEST_UNTRANSLATED_ENTRY(0x244a5, script_cast_float_to_string_244a5);
GUEST_UNTRANSLATED_ENTRY(0x2455e, script_cast_string_to_byte_2455e);
GUEST_UNTRANSLATED_ENTRY(0x245af, script_cast_string_to_byte_245af);
GUEST_UNTRANSLATED_ENTRY(0x246b1, script_cast_string_to_bool_246b1);
GUEST_UNTRANSLATED_ENTRY(0x246b3, script_cast_string_to_bool_246b3);
GUEST_UNTRANSLATED_ENTRY(0x24750, script_cast_string_to_bool_24750);
GUEST_UNTRANSLATED_ENTRY(0x248dc, script_cast_string_to_name_248dc);
GUEST_UNTRANSLATED_ENTRY(0x24957, script_cast_string_to_vector_24957);
GUEST_UNTRANSLATED_ENTRY(0x24a94, script_cast_string_to_rotator_24a94);
GUEST_UNTRANSLATED_ENTRY(0x24bb9, script_cast_vector_to_string_24bb9);
GUEST_UNTRANSLATED_ENTRY(0x24bcd, script_cast_vector_to_string_24bcd);

// ---- Two-string operators ----
GUEST_FUNCTION(0x24d70, script_native_string_concat) { RunStringNative(ctx, {0x24d70, 2, 0, {}, 1}, Concat); }
GUEST_FUNCTION(0x24ea0, script_native_string_concat_separated) {
    RunStringNative(ctx, {0x24ea0, 2, 0, {}, 2}, ConcatSeparated);
}
GUEST_FUNCTION(0x25010, script_native_string_less) { RunStringNative(ctx, {0x25010, 2, 0, {}, 0}, Less); }
GUEST_FUNCTION(0x25130, script_native_string_greater) { RunStringNative(ctx, {0x25130, 2, 0, {}, 0}, Greater); }
GUEST_FUNCTION(0x25250, script_native_string_less_equal) { RunStringNative(ctx, {0x25250, 2, 0, {}, 0}, LessEqual); }
GUEST_FUNCTION(0x25370, script_native_string_greater_equal) {
    RunStringNative(ctx, {0x25370, 2, 0, {}, 0}, GreaterEqual);
}
GUEST_FUNCTION(0x25490, script_native_string_equal) { RunStringNative(ctx, {0x25490, 2, 0, {}, 0}, Equal); }
// The fill in front of a native runs into it.
GUEST_ENTRY(0x24e9c, script_native_string_concat_separated_24e9c) {
    return TailCall(ctx, script_native_string_concat_separated);
}
GUEST_ENTRY(0x25000, script_native_string_less_25000) { return TailCall(ctx, script_native_string_less); }
// Entries inside the operators; nothing says what the frame holds there.
GUEST_UNTRANSLATED_ENTRY(0x24d9f, script_native_string_concat_24d9f);
GUEST_UNTRANSLATED_ENTRY(0x24dee, script_native_string_concat_24dee);
GUEST_UNTRANSLATED_ENTRY(0x2504f, script_native_string_less_2504f);
GUEST_UNTRANSLATED_ENTRY(0x25075, script_native_string_less_25075);
GUEST_UNTRANSLATED_ENTRY(0x2507c, script_native_string_less_2507c);
GUEST_UNTRANSLATED_ENTRY(0x250c9, script_native_string_less_250c9);
GUEST_UNTRANSLATED_ENTRY(0x250f1, script_native_string_less_250f1);
GUEST_UNTRANSLATED_ENTRY(0x251d7, script_native_string_greater_251d7);
GUEST_UNTRANSLATED_ENTRY(0x253c7, script_native_string_greater_equal_253c7);
GUEST_UNTRANSLATED_ENTRY(0x254f0, script_native_string_equal_254f0);
GUEST_UNTRANSLATED_ENTRY(0x25522, script_native_string_equal_25522);
GUEST_UNTRANSLATED_ENTRY(0x25582, script_native_string_equal_25582);

// ---- String natives ----
GUEST_FUNCTION(0x255b0, script_native_string_not_equal) { RunStringNative(ctx, {0x255b0, 2, 0, {}, 0}, NotEqual); }
GUEST_FUNCTION(0x256d0, script_native_string_equal_nocase) {
    RunStringNative(ctx, {0x256d0, 2, 0, {}, 0}, EqualNocase);
}
GUEST_FUNCTION(0x257f0, script_native_string_length) { RunStringNative(ctx, {0x257f0, 1, 0, {}, 0}, Length); }
GUEST_FUNCTION(0x258a0, script_native_string_find) { RunStringNative(ctx, {0x258a0, 2, 0, {}, 0}, Find); }
GUEST_FUNCTION(0x259b0, script_native_string_right) { RunStringNative(ctx, {0x259b0, 1, 1, {0}, 1}, Right); }
GUEST_FUNCTION(0x25ab0, script_native_string_upper) { RunStringNative(ctx, {0x25ab0, 1, 0, {}, 1}, Upper); }
GUEST_FUNCTION(0x25b90, script_native_string_char_code) {
    RunStringNative(ctx, {0x25b90, 1, 1, {0}, 0}, CharCode);
}
GUEST_FUNCTION(0x26aa0, script_native_string_mid) { RunStringNative(ctx, {0x26aa0, 1, 2, {0, 65535}, 1}, Mid); }
GUEST_FUNCTION(0x26bc0, script_native_string_left) { RunStringNative(ctx, {0x26bc0, 1, 1, {0}, 1}, Left); }
GUEST_ENTRY(0x26a95, script_native_string_mid_26a95) { return TailCall(ctx, script_native_string_mid); }
// Entries inside the natives (some not on an instruction boundary, the closing sequences
// with a frame nothing describes); nothing says what the bytes from there do.
GUEST_UNTRANSLATED_ENTRY(0x2573d, script_native_string_equal_nocase_2573d);
GUEST_UNTRANSLATED_ENTRY(0x257d8, script_native_string_equal_nocase_257d8);
GUEST_UNTRANSLATED_ENTRY(0x2580c, script_native_string_length_2580c);
GUEST_UNTRANSLATED_ENTRY(0x259d5, script_native_string_right_259d5);
GUEST_UNTRANSLATED_ENTRY(0x25a21, script_native_string_right_25a21);
GUEST_UNTRANSLATED_ENTRY(0x25a40, script_native_string_right_25a40);
GUEST_UNTRANSLATED_ENTRY(0x25aba, script_native_string_upper_25aba);
GUEST_UNTRANSLATED_ENTRY(0x25b6a, script_native_string_upper_25b6a);
GUEST_UNTRANSLATED_ENTRY(0x26aab, script_native_string_mid_26aab);
GUEST_UNTRANSLATED_ENTRY(0x26b1d, script_native_string_mid_26b1d);
GUEST_UNTRANSLATED_ENTRY(0x26b44, script_native_string_mid_26b44);
GUEST_UNTRANSLATED_ENTRY(0x26c2d, script_native_string_left_26c2d);

// ---- Localised text and log lines ----
GUEST_FUNCTION(0x25c80, script_native_log_event) { RunStringNative(ctx, {0x25c80, 1, 1, {770}, 0}, LogEvent); }
GUEST_FUNCTION(0x25d60, script_native_warn) { RunStringNative(ctx, {0x25d60, 1, 0, {}, 0}, Warn); }
GUEST_FUNCTION(0x25e10, script_native_localize) { RunStringNative(ctx, {0x25e10, 3, 0, {}, 0}, Localize); }
// Entries inside them (the localize ones not on an instruction boundary); nothing says
// what the frame holds there.
GUEST_UNTRANSLATED_ENTRY(0x25d79, script_native_warn_25d79);
GUEST_UNTRANSLATED_ENTRY(0x25d9b, script_native_warn_25d9b);
GUEST_UNTRANSLATED_ENTRY(0x25dcd, script_native_warn_25dcd);
GUEST_UNTRANSLATED_ENTRY(0x25e02, script_native_warn_25e02);
GUEST_UNTRANSLATED_ENTRY(0x25e24, script_native_localize_25e24);
GUEST_UNTRANSLATED_ENTRY(0x25e48, script_native_localize_25e48);
GUEST_UNTRANSLATED_ENTRY(0x25e87, script_native_localize_25e87);

// ---- Property text by name ----
GUEST_FUNCTION(0x26470, script_native_read_property_text) {
    RunStringNative(ctx, {0x26470, 1, 0, {}, 0, true, 4, true, kExportBufferBytes}, ReadPropertyText);
}
GUEST_FUNCTION(0x26590, script_native_write_property_text) {
    RunStringNative(ctx, {0x26590, 2, 0, {}, 0}, WritePropertyText);
}
// The read's release sequence and the write's closing sequence, in frames nothing describes.
GUEST_UNTRANSLATED_ENTRY(0x26552, script_native_read_property_text_26552);
GUEST_UNTRANSLATED_ENTRY(0x26555, script_native_read_property_text_26555);
GUEST_UNTRANSLATED_ENTRY(0x266b6, script_native_write_property_text_266b6);

// ---- An object by name ----
GUEST_FUNCTION(0x266d0, script_native_load_object_by_name) {
    RunStringNative(ctx, {0x266d0, 1, 3, {0, 0, 0}, 0}, LoadObjectByName);
}
GUEST_UNTRANSLATED_ENTRY(0x2673e, script_native_load_object_by_name_2673e);
GUEST_UNTRANSLATED_ENTRY(0x267eb, script_native_load_object_by_name_267eb);

// ---- Substrings ----
// this-call on S (result, n), ret 8 -> eax = result: the first n characters, n clamped to
// 0 and the length (signed).
GUEST_FUNCTION(0x26830, wide_string_left) {
    Push(ctx, ctx->esi);
    const uint32_t text = CountedText(ctx->ecx);
    const int32_t length = S32(CountedLength(ctx->ecx));
    const int32_t n = S32(Stack(ctx, 0xC));
    const uint32_t k = n < 0 ? 0 : static_cast<uint32_t>(n < length ? n : length);
    ctx->esi = Stack(ctx, 8);   // result
    CallThiscall(ctx, 0x26870, wide_string_construct_count_text, ctx->esi, k, text);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x2684a, wide_string_left_2684a);

// this-call on S (result, start, count), ret 12 -> eax = result: characters start ..
// start + count - 1. The start is compared unsigned (a negative one is past the end) and
// the end is taken from the start argument itself, modulo 2^32, then kept between the
// clamped start and the length.
GUEST_FUNCTION(0x26880, wide_string_mid) {
    Push(ctx, ctx->esi);
    const uint32_t text = CountedText(ctx->ecx);
    const uint32_t length = CountedLength(ctx->ecx);
    const uint32_t start = Stack(ctx, 0xC);
    const uint32_t first = start < length ? start : length;
    uint32_t end = start + Stack(ctx, 0x10);
    if (end < first) {
        end = first;
    } else if (end >= length) {
        end = length;
    }
    ctx->esi = Stack(ctx, 8);   // result
    // The return address is chosen: the last place in the routine that its six-byte
    // epilogue (mov eax, esi; pop esi; ret 12) leaves before script_op_switch at 0x268f0.
    CallThiscall(ctx, 0x268ea, wide_string_construct_count_text, ctx->esi, end - first, text + 2 * first);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}
