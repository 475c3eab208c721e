// The viewport input object's bindings: the binding command handler with its six commands
// and the aliases, the key names, key events, the frame tick and the reset.
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x30c40, parse_float_value);
GUEST_EXTERN(0x30eb0, parse_command_word);
GUEST_EXTERN(0x31160, parse_token);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x500e0, class_get_actor3428_b);
GUEST_EXTERN(0x9f8d0, field_iterator_next_byte);
GUEST_EXTERN(0x9f950, field_iterator_next_float);
GUEST_EXTERN(0x9fa90, struct_input_field_list);
GUEST_EXTERN(0xf0a90, dyn_array_find_dword);

namespace guest {
namespace {
constexpr uint32_t kEmptyText = 0x2298a8, kLogDevice = 0x296190, kNameEntries = 0x381030, kSourceFile = 0x24b65c,
                   kNoViewportText = 0x24b650;
constexpr uint32_t kAliasExpanding = 0x448b78, kEngineRunning = 0x2c5144;
// The input object's fields and operations.
constexpr uint32_t kInterface = 40, kAliases = 44, kBindings = 684, kViewport = 3744, kKeyEnum = 3748,
                   kAction = 3752, kDelta = 3756, kKeyDown = 3760;
constexpr uint32_t kAliasCount = 40, kAliasBytes = 16, kBindingBytes = 12, kLastKey = 254;
constexpr uint32_t kSlotKeyEvent = 100 / 4, kSlotReset = 112 / 4, kSlotKeyName = 116 / 4, kSlotFindKey = 120 / 4,
                   kSlotByteField = 124 / 4, kSlotFloatField = 128 / 4, kSlotRunText = 132 / 4;
constexpr uint32_t kViewportOuter = 24, kViewportActor = 48, kViewportInput = 88, kSlotViewportReady = 128 / 4;
constexpr uint32_t kActionPress = 1, kActionHeld = 2, kActionRelease = 3, kActionAxis = 4;
// The axis fields of an Actor3428 and their magnitudes and speeds.
constexpr uint32_t kAxisB = 2976, kAxisA = 3000, kMagnitudeB = 3036, kMagnitudeA = 3040, kSpeedB = 3044,
                   kSpeedA = 3048;
constexpr ClassRef kFloatFieldClass{0x385174, 0x48fb0, 0x47700};
constexpr ClassRef kActor3428{0x448bc0, 0xc9f10, 0xcbff0, 0, 0x230498};
constexpr uint32_t kFieldClass = 36, kFieldNext = 44, kFirstField = 56, kFieldFlags = 60, kFieldOffset = 72,
                   kInputFlag = 4, kCacheLock = 0x1000000, kItemLockWord = 16;

uint32_t WideText(uint32_t string) { return Read32(string + 4) == 0 ? kEmptyText : Read32(string); }
uint32_t NameText(uint32_t name) { return Read32(Read32(kNameEntries) + 4 * name) + 12; }
double F64At(uint32_t address) { return static_cast<double>(ReadF32(address)); }

// ---- the command handler's frame ----
// ebx, esi, edi, ebp pushed, then the locals below, then the host guard. esi = the
// interface, edi = the input object (interface - 40), ebx = the viewport's actor.
constexpr uint32_t kToken = kHostGuardBytes, kKeyCode = kToken + 512, kName = kKeyCode + 4, kSpeed = kName + 4,
                   kValue = kSpeed + 4, kLocalsEnd = kValue + 4;
constexpr uint32_t kLocalBytes = kLocalsEnd - kHostGuardBytes;
constexpr uint32_t kCursorArg = kLocalsEnd + 16 + 4, kDeviceArg = kCursorArg + 4;

uint32_t Rest(GuestContext* ctx) { return Stack(ctx, kCursorArg); }
uint32_t Device(GuestContext* ctx) { return Stack(ctx, kDeviceArg); }
bool Keyword(GuestContext* ctx, uint32_t text, uint32_t return_address) {
    CallCdecl(ctx, return_address, parse_command_word, ctx->esp + kCursorArg, text);
    return ctx->eax != 0;
}
bool Token(GuestContext* ctx, uint32_t return_address) {
    CallCdecl(ctx, return_address, parse_token, ctx->esp + kCursorArg, ctx->esp + kToken, 256u, 0u);
    return ctx->eax != 0;
}
uint32_t ViewportActor(uint32_t input) { return Read32(Read32(input + kViewport) + kViewportActor); }

// The three byte-field commands: what an event's action does to the byte.
enum class ByteEffect { kHoldWhileDown, kSetOnPress, kFlipOnPress };
struct ByteCommand {
    uint32_t keyword, failure_text;
    ByteEffect effect;
    uint32_t keyword_return, token_return, lookup_return, log_return;
};
constexpr ByteCommand kByteCommands[] = {
    {0x24b82c, 0x24b804, ByteEffect::kHoldWhileDown, 0x9fec0, 0x9fef8, 0x9ff12, 0x9ff3e},
    {0x24b7f8, 0x24b804, ByteEffect::kSetOnPress, 0x9ff50, 0x9ff78, 0x9ff92, 0x9ffbe},
    {0x24b7e8, 0x24b7c0, ByteEffect::kFlipOnPress, 0x9ffcc, 0xa0006, 0xa0018, 0xa004e},
};
// The byte field named by the next token, changed by the event's action; a missing actor,
// token or field is reported on the output device.
void RunByteCommand(GuestContext* ctx, const ByteCommand& c) {
    ctx->ebx = ViewportActor(ctx->edi);
    if (ctx->ebx != 0 && Token(ctx, c.token_return)) {
        CallThiscall(ctx, c.lookup_return, VirtualTarget(ctx->edi, kSlotByteField), ctx->edi, ctx->ebx,
                     ctx->esp + kToken);
        if (ctx->eax != 0) {
            const uint32_t action = Read32(ctx->edi + kAction);
            const uint8_t byte = Read8(ctx->eax);
            if (action == kActionPress) {
                Write8(ctx->eax, c.effect == ByteEffect::kFlipOnPress ? byte ^ 0x80 : 1);
            } else if (action == kActionRelease && c.effect == ByteEffect::kHoldWhileDown && byte != 0) {
                Write8(ctx->eax, 0);
            }
            return;
        }
    }
    CallThiscall(ctx, c.log_return, output_device_log, Device(ctx), c.failure_text);
}

// The field moved by the event: in double precision, stored as f32.
void MoveAxisField(uint32_t input, uint32_t field, double speed, double value) {
    const double delta = F64At(input + kDelta), old = F64At(field);
    const uint32_t action = Read32(input + kAction);
    if (value > F64At(0x22a038)) {
        Write32(field, F32Word(old + delta * value * speed));
    } else if (action == kActionAxis) {
        Write32(field, F32Word(old + F64At(0x240334) * (speed * delta)));
    } else if (action == kActionHeld) {
        Write32(field, F32Word(old + speed * delta));
    }
}

// Entry 1 (0xa0078): the axis command's token read, the frame in place, esi = the
// interface, edi = the input object, ebx = the viewport's actor (not 0).
void input_exec_command_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto axis_token;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esp -= kLocalBytes;
    HostGuardEnter(ctx, 0x24b710);
    ctx->esi = ctx->ecx;
    ctx->edi = ctx->esi - kInterface;
    for (const ByteCommand& c : kByteCommands) {
        if (Keyword(ctx, c.keyword, c.keyword_return)) {
            RunByteCommand(ctx, c);
            goto handled;
        }
    }
    if (Keyword(ctx, 0x24b7b4, 0xa0060)) {
        ctx->ebx = ViewportActor(ctx->edi);
        if (ctx->ebx == 0) goto axis_failed;
    axis_token:
        if (!Token(ctx, 0xa0084)) goto axis_failed;
        CallThiscall(ctx, 0xa009a, VirtualTarget(ctx->edi, kSlotFloatField), ctx->edi, ctx->ebx, ctx->esp + kToken);
        if (ctx->eax == 0) goto axis_failed;
        ctx->ebp = ctx->eax;
        Write32(ctx->esp + kSpeed, F32Word(1.0f));
        CallCdecl(ctx, 0xa00ba, parse_float_value, Rest(ctx), 0x24b7a4u, ctx->esp + kSpeed);
        Write32(ctx->esp + kValue, 0);
        CallCdecl(ctx, 0xa00d6, parse_float_value, Rest(ctx), 0x24b78cu, ctx->esp + kValue);
        CallCdecl(ctx, 0xa00e4, class_get_actor3428_b);
        CallThiscall(ctx, 0xa00ee, class_is_a, ctx->ebx, ctx->eax);
        if (ctx->eax != 0) {
            // The two axes that the frame tick divides by these speeds.
            if (ctx->ebp == ctx->ebx + kAxisA) {
                Write32(ctx->ebx + kSpeedA, Read32(ctx->esp + kSpeed));
            } else if (ctx->ebp == ctx->ebx + kAxisB) {
                Write32(ctx->ebx + kSpeedB, Read32(ctx->esp + kSpeed));
            }
        }
        MoveAxisField(ctx->edi, ctx->ebp, F64At(ctx->esp + kSpeed), F64At(ctx->esp + kValue));
        goto handled;
    axis_failed:
        CallCdecl(ctx, 0xa01a0, output_device_logf, Device(ctx), 0x24b768u);
        goto handled;
    }
    if (Keyword(ctx, 0x24b758, 0xa01b4)) {
        CallCdecl(ctx, 0xa01c6, wcs_to_int, Rest(ctx));
        CallThiscall(ctx, 0xa01d2, VirtualTarget(ctx->edi, kSlotKeyName), ctx->edi, ctx->eax);
        CallThiscall(ctx, 0xa01dc, output_device_log, Device(ctx), ctx->eax);
        goto handled;
    }
    if (Keyword(ctx, 0x24b740, 0xa01ec)) {
        CallThiscall(ctx, 0xa0202, VirtualTarget(ctx->edi, kSlotFindKey), ctx->edi, Rest(ctx), ctx->esp + kKeyCode);
        if (ctx->eax != 0)
            CallThiscall(ctx, 0xa0228, output_device_log, Device(ctx),
                         WideText(ctx->edi + kBindings + kBindingBytes * Read32(ctx->esp + kKeyCode)));
        goto handled;
    }
    // An alias: not while another alias's text runs, so none can run itself or another.
    ctx->eax = 0;
    if (Read32(kAliasExpanding) != 0 || !Token(ctx, 0xa0248)) goto leave;
    CallThiscall(ctx, 0xa025e, name_find_or_add, ctx->esp + kName, ctx->esp + kToken, 0u);
    ctx->eax = 0;
    if (Read32(ctx->esp + kName) == 0) goto leave;
    for (ctx->ebx = 0; ctx->ebx < kAliasCount; ++ctx->ebx) {
        if (Read32(ctx->edi + kAliases + kAliasBytes * ctx->ebx) == Read32(ctx->esp + kName)) break;
        YieldCheck(ctx);
    }
    ctx->eax = 0;
    if (ctx->ebx == kAliasCount) goto leave;
    Write32(kAliasExpanding, 1);
    {
        const uint32_t text = WideText(ctx->edi + kAliases + kAliasBytes * ctx->ebx + 4), device = Device(ctx);
        HostGuardEnter(ctx, 0x24b72c);
        CallThiscall(ctx, 0xa02b0, VirtualTarget(ctx->edi, kSlotRunText), ctx->edi, text, device);
        HostGuardLeave(ctx);
    }
    Write32(kAliasExpanding, 0);
handled:
    ctx->eax = 1;
leave:
    HostGuardLeave(ctx);
    ctx->esp += kLocalBytes;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 8);
}

// ---- key events ----
// input_process_key's frame: ebx, esi, edi, ebp pushed, then the host guard; esi = the
// object, edi = the key's binding string.
constexpr uint32_t kEventDeviceArg = kHostGuardBytes + 16 + 4, kEventKeyArg = kEventDeviceArg + 4,
                   kEventActionArg = kEventKeyArg + 4, kEventDeltaArg = kEventActionArg + 4;
// The characters from `text` to its terminator, counted up to `enough`.
uint32_t LengthUpTo(uint32_t text, uint32_t enough) {
    uint32_t n = 0;
    while (n < enough && Read16(text + 2 * n) != 0) ++n;
    return n;
}
// Runs `text` on `input` as the event's action and delta, then clears them.
void RunAsEvent(GuestContext* ctx, uint32_t input, uint32_t text, uint32_t return_address) {
    Write32(input + kAction, Stack(ctx, kEventActionArg));
    Write32(input + kDelta, Stack(ctx, kEventDeltaArg));
    CallThiscall(ctx, return_address, VirtualTarget(input, kSlotRunText), input, text, Stack(ctx, kEventDeviceArg));
}
uint32_t SecondViewportInput(uint32_t client) { return Read32(Read32(Read32(client + 44) + 4) + kViewportInput); }

// Entry 1 (0xa0482): the normal path's pick of the binding text, the frame in place.
void input_process_key_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto own_binding;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    HostGuardEnter(ctx, 0x24b83c);
    ctx->esi = ctx->ecx;
    ctx->ebx = Stack(ctx, kEventKeyArg);
    if (ctx->ebx > kLastKey) {
        // A key code outside the table has no binding to read: past the assertion the guest
        // would take the words beside the table (the viewport, the key enumeration) for a
        // binding and run whatever they point at; here the event runs nothing and reports 0.
        CallCdecl(ctx, 0xa0378, guest_assert_fail, 0x24b85cu, kSourceFile, 400u);
        ctx->eax = 0;
        goto leave;
    }
    ctx->edi = ctx->esi + kBindings + kBindingBytes * ctx->ebx;
    ctx->eax = 0;
    if (Read32(ctx->edi + 4) <= 1) goto leave;
    ctx->ebp = Read32(Read32(ctx->esi + kViewport) + kViewportOuter);
    if (S32(Read32(ctx->ebp + 48)) >= 2) {
        CallCdecl(ctx, 0xa03d2, wcs_find_substring, Read32(ctx->edi), 0x246560u);
        if (ctx->eax != 0) {
            // The text 8 characters after the start of the marker goes to the second
            // viewport's input object; a match too near the end runs nothing.
            const uint32_t match = ctx->eax;
            if (LengthUpTo(match, 8) == 8) RunAsEvent(ctx, SecondViewportInput(ctx->ebp), match + 16, 0xa0412);
            const uint32_t second = SecondViewportInput(ctx->ebp);
            Write32(second + kAction, 0);
            Write32(second + kDelta, 0);
            ctx->eax = 1;
            goto leave;
        }
    }
own_binding:
    RunAsEvent(ctx, ctx->esi, WideText(ctx->edi), 0xa049a);
    Write32(ctx->esi + kAction, 0);
    Write32(ctx->esi + kDelta, 0);
    ctx->eax = 1;
leave:
    HostGuardLeave(ctx);
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 16);
}

// The actor's input fields of one kind, walked with the iterator record given, each cleared.
void ClearInputFields(GuestContext* ctx, uint32_t iterator, uint32_t actor, GuestFunction next, bool bytes,
                      uint32_t return_address) {
    Write32(iterator, Read32(actor + kFieldClass));
    Write32(iterator + 4, Read32(Read32(actor + kFieldClass) + kFirstField));
    CallThiscall(ctx, return_address, next, iterator);
    while (const uint32_t field = Read32(iterator + 4)) {
        if (Read32(field + kFieldFlags) & kInputFlag) {
            const uint32_t at = actor + Read32(field + kFieldOffset);
            bytes ? Write8(at, 0) : Write32(at, 0);
        }
        Write32(iterator + 4, Read32(field + kFieldNext));
        CallThiscall(ctx, return_address + 0x18, next, iterator);
        YieldCheck(ctx);
    }
}

// |x|, as the guest's sign test has it: negated when below the threshold, and when the
// comparison is unordered (a NaN counts as below, so its sign flips).
double SignFixed(double x) { return !(x >= F64At(0x22a038)) ? -x : x; }
}  // namespace
}  // namespace guest

// this-call on the command interface (object + 40), (command text, output device), ret 8:
// eax = 1 when the command was this object's, else 0.
GUEST_FUNCTION(0x9fea0, input_exec_command) { input_exec_command_body(ctx, 0); }
GUEST_ENTRY(0xa0078, input_exec_command_a0078) { input_exec_command_body(ctx, 1); }
// Entries that the handler's description gives only by their place.
GUEST_UNTRANSLATED_ENTRY(0x9feb5, input_exec_command_9feb5);
GUEST_UNTRANSLATED_ENTRY(0x9ff0d, input_exec_command_9ff0d);
GUEST_UNTRANSLATED_ENTRY(0xa0001, input_exec_command_a0001);
GUEST_UNTRANSLATED_ENTRY(0xa0002, input_exec_command_a0002);
GUEST_UNTRANSLATED_ENTRY(0xa0009, input_exec_command_a0009);
GUEST_UNTRANSLATED_ENTRY(0xa000a, input_exec_command_a000a);
GUEST_UNTRANSLATED_ENTRY(0xa000d, input_exec_command_a000d);
GUEST_UNTRANSLATED_ENTRY(0xa0022, input_exec_command_a0022);
GUEST_UNTRANSLATED_ENTRY(0xa0073, input_exec_command_a0073);
GUEST_UNTRANSLATED_ENTRY(0xa0074, input_exec_command_a0074);
// Nothing reaches the guards' pairs: the host guards stand for the frame handlers.
GUEST_UNTRANSLATED_ENTRY(0xa02e9, input_exec_command_alias_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa02fa, input_exec_command_alias_unwind_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa0319, input_exec_command_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa032d, input_exec_command_unwind_funclet);

// this-call (key code), ret 4: eax = the key's name without its three-character prefix,
// or the empty text.
GUEST_FUNCTION(0xa0790, input_key_name) {
    Push(ctx, ctx->esi);
    HostGuardEnter(ctx, 0x24b89c);
    ctx->esi = kEmptyText;
    const uint32_t key = Stack(ctx, kHostGuardBytes + 8);
    if (S32(key) >= 0 && S32(key) <= static_cast<int32_t>(kLastKey)) {
        const uint32_t text = NameText(Read32(Read32(Read32(ctx->ecx + kKeyEnum) + 52) + 4 * key));
        CallCdecl(ctx, 0xa07f0, wcs_length, text);
        if (S32(ctx->eax) > 3) ctx->esi = text + 2 * 3;
    }
    ctx->eax = ctx->esi;
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xa081d, input_key_name_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa0831, input_key_name_unwind_funclet);

// this-call (key name, address of the key-code word), ret 8: eax = 1 and the key code
// when the formatted name names a key, else 0: the word is left unwritten when the name is
// not in the name table (or too long), and at the key list's count when it is a name but
// no key's (the list's search leaves its index there).
GUEST_FUNCTION(0xa0870, input_find_key) {
    // The formatter may write up to 1,024 characters: the buffer holds them all, and a
    // name longer than the guest's 256-character buffer is refused.
    constexpr uint32_t kBuffer = kHostGuardBytes, kBufferChars = 1025, kNameWord = kBuffer + 2052,
                       kEnd = kNameWord + 4, kArgs = kEnd + 8;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kEnd - kHostGuardBytes;
    HostGuardEnter(ctx, 0x24b8c4);
    CallCdecl(ctx, 0xa08a4, wcs_format_1024, ctx->esp + kBuffer, 0x24b8ecu, Stack(ctx, kArgs));
    ctx->eax = 0;
    if (LengthUpTo(ctx->esp + kBuffer, kBufferChars) < 256) {
        CallThiscall(ctx, 0xa08bc, name_find_or_add, ctx->esp + kNameWord, ctx->esp + kBuffer, 0u);
        ctx->eax = 0;
        if (Read32(ctx->esp + kNameWord) != 0)
            CallThiscall(ctx, 0xa08e0, dyn_array_find_dword, Read32(ctx->esi + kKeyEnum) + 52, ctx->esp + kNameWord,
                         Stack(ctx, kArgs + 4));
    }
    HostGuardLeave(ctx);
    ctx->esp += kEnd - kHostGuardBytes;
    ctx->esi = Pop(ctx);
    Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0xa090b, input_find_key_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa091f, input_find_key_unwind_funclet);

// this-call (viewport), ret 4: the viewport kept, the input reset, a line on the log.
GUEST_FUNCTION(0x9fdf0, input_init) {
    Push(ctx, ctx->esi);
    HostGuardEnter(ctx, 0x24b6b0);
    ctx->esi = ctx->ecx;
    const uint32_t viewport = Stack(ctx, kHostGuardBytes + 8);
    Write32(ctx->esi + kViewport, viewport);
    CallThiscall(ctx, 0x9fe1c, VirtualTarget(ctx->esi, kSlotReset), ctx->esi);
    CallCdecl(ctx, 0x9fe4a, output_device_logf_event, Read32(kLogDevice), 762u, 0x24b6d0u,
              NameText(Read32(Read32(ctx->esi + kViewport) + 32)));
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x9fe6a, input_init_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x9fe7e, input_init_unwind_funclet);

// this-call (output device, key code, action, delta), ret 16: eax = 1 when a binding ran.
GUEST_FUNCTION(0xa0350, input_process_key) { input_process_key_body(ctx, 0); }
GUEST_ENTRY(0xa0482, input_process_key_a0482) { input_process_key_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0xa04bf, input_process_key_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa04d3, input_process_key_unwind_funclet);

// this-call (key code, value, delta), ret 12: the key's binding with the value formatted
// in, run as a held key.
GUEST_FUNCTION(0xa0a70, input_run_binding_with_value) {
    // Frame: esi pushed, the new text, the host guard; once the text is made, the unwind
    // action that destroys it (an exception inside the formatting leaves nothing to destroy).
    constexpr uint32_t kKeyArg = kHostGuardBytes + 12 + 8, kValueArg = kKeyArg + 4,
                       kDeltaArg = kKeyArg + 8 + kHostUnwindActionBytes;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t key = Stack(ctx, 8);
    // A key code outside the table has no binding to format.
    if (key > kLastKey) {
        ctx->esi = Pop(ctx);
        return Ret(ctx, 12);
    }
    ctx->esp -= 12;
    const uint32_t text = ctx->esp;
    HostGuardEnter(ctx, 0);
    // The value goes on the stack widened to double, behind the two texts.
    const double value = ReadF32(ctx->esp + kValueArg);
    const uint32_t binding = WideText(ctx->esi + kBindings + kBindingBytes * key);
    ctx->esp -= 8;
    WriteF64(ctx->esp, value);
    PushArgs(ctx, text, 0x24b9b8u, binding);
    Call(ctx, 0xa0ab4, wide_string_printf);
    ctx->esp += 20;
    HostUnwindActionEnter(ctx, 0x12000, text);
    Write32(ctx->esi + kAction, kActionHeld);
    Write32(ctx->esi + kDelta, Stack(ctx, kDeltaArg));
    CallThiscall(ctx, 0xa0ae0, VirtualTarget(ctx->esi, kSlotRunText), ctx->esi, WideText(text), Read32(kLogDevice));
    Write32(ctx->esi + kAction, 0);
    Write32(ctx->esi + kDelta, 0);
    HostUnwindActionLeave(ctx);
    Write32(text + 4, 0);
    Write32(text + 8, 0);
    CallThiscall(ctx, 0xa0b0a, dyn_array_realloc, text, 2u);
    CallThiscall(ctx, 0xa0b14, dyn_array_destroy_elem2, text);
    HostGuardLeave(ctx);
    ctx->esp += 12;
    ctx->esi = Pop(ctx);
    Ret(ctx, 12);
}

// this-call (frame time, an unread word), ret 8: hold events for the keys down, the input
// float fields rescaled by the frame time, and an Actor3428's two axis magnitudes.
GUEST_FUNCTION(0xa04f0, input_tick) {
    constexpr uint32_t kItem = kHostGuardBytes, kFrameTimeArg = kItem + 4 + 16 + 4;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esp -= 4;
    HostGuardEnter(ctx, 0x24b874);
    ctx->esi = ctx->ecx;
    if (Read32(kEngineRunning) != 0) {
        const uint32_t frame_time = Stack(ctx, kFrameTimeArg);
        ctx->ebx = ViewportActor(ctx->esi);
        // Without an actor the tick still repeats the held keys' bindings.
        if (ctx->ebx != 0) {
            CallCdecl(ctx, 0xa053a, struct_input_field_list, Read32(ctx->ebx + kFieldClass), ctx->esp + kItem);
            ctx->edi = ctx->eax;
        }
        const bool still = ReadF32(ctx->esp + kFrameTimeArg) == ReadF32(0x23120c);
        if (!still) {
            for (ctx->ebp = 0; ctx->ebp <= kLastKey; ++ctx->ebp) {
                if (Read8(ctx->esi + kKeyDown + ctx->ebp) != 0)
                    CallThiscall(ctx, 0xa0584, VirtualTarget(ctx->esi, kSlotKeyEvent), ctx->esi, Read32(kLogDevice),
                                 ctx->ebp, kActionHeld, frame_time);
                YieldCheck(ctx);
            }
        }
        if (ctx->ebx != 0) {
            // tree-check f32-rounding-unstored: scale, held as f32
            const float scale = still ? 0.0f : static_cast<float>(F64At(0x23d974) / F64At(ctx->esp + kFrameTimeArg));
            for (ctx->ebp = 0; ctx->ebp < Read32(ctx->edi); ++ctx->ebp) {
                const uint32_t field = Read32(ctx->edi + 4 + 4 * ctx->ebp);
                ClassGetInline(ctx, kFloatFieldClass, 0xa05d0);
                if (ClassChainHolds(ctx, Read32(field + kFieldClass), ctx->eax)) {
                    const uint32_t at = ctx->ebx + Read32(field + kFieldOffset);
                    Write32(at, F32Word(F64At(at) * scale));
                }
                YieldCheck(ctx);
            }
            if (!still) {
                ClassGetInline(ctx, kActor3428, 0xa0640);
                if (ClassChainHolds(ctx, Read32(ctx->ebx + kFieldClass), ctx->eax)) {
                    const double t = F64At(0x22f1d4) / scale;
                    const uint32_t actor = ctx->ebx;
                    Write32(actor + kMagnitudeA, F32Word(SignFixed(F64At(actor + kAxisA) / F64At(actor + kSpeedA) * t)));
                    Write32(actor + kMagnitudeB, F32Word(SignFixed(F64At(actor + kAxisB) / F64At(actor + kSpeedB) * t)));
                    if (SignFixed(F64At(actor + kSpeedA)) > F64At(0x24b898)) Write32(actor + kMagnitudeA, F32Word(10.0f));
                    if (SignFixed(F64At(actor + kSpeedB)) > F64At(0x24b898)) Write32(actor + kMagnitudeB, F32Word(10.0f));
                }
            }
            const uint32_t item = Read32(ctx->esp + kItem);
            Write32(item + kItemLockWord, Read32(item + kItemLockWord) - kCacheLock);
        }
    }
    HostGuardLeave(ctx);
    ctx->esp += 4;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0xa075f, input_tick_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa0773, input_tick_unwind_funclet);

// this-call, no arguments: every key up, the actor's input fields cleared, no event.
GUEST_FUNCTION(0xa0b50, input_reset) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 8;  // the field iterator
    HostGuardEnter(ctx, 0x24b9d0);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + kViewport);
    if (ctx->edi == 0) {
        // Without a viewport there is no actor to clear and no viewport to call (the guest
        // would go on through address 0): the assertion, and nothing more.
        CallCdecl(ctx, 0xa0b7c, guest_assert_fail, kNoViewportText, kSourceFile, 509u);
    } else {
        for (uint32_t k = 0; k <= kLastKey; ++k) Write8(ctx->esi + kKeyDown + k, 0);
        ctx->ebx = Read32(ctx->edi + kViewportActor);
        // A viewport without an actor has no fields to clear.
        if (ctx->ebx != 0) {
            const uint32_t iterator = ctx->esp + kHostGuardBytes;
            ClearInputFields(ctx, iterator, ctx->ebx, field_iterator_next_byte, true, 0xa0bb0);
            ClearInputFields(ctx, iterator, ctx->ebx, field_iterator_next_float, false, 0xa0bf0);
        }
        Write32(ctx->esi + kAction, 0);
        Write32(ctx->esi + kDelta, 0);
        CallThiscall(ctx, 0xa0c5c, VirtualTarget(ctx->edi, kSlotViewportReady), ctx->edi, 1u);
    }
    HostGuardLeave(ctx);
    ctx->esp += 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xa0c72, input_reset_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa0c86, input_reset_unwind_funclet);
