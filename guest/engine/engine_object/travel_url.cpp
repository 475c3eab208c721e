// The travel URL's source file: option lookup and update, options loaded from a
// configuration section, the text form, the serialiser, the constructor and the parser.
// Return addresses are chosen inside each routine (the image's are not known here), and so
// are the parser's catch slots (the host and cursor slots, dead once its guard has caught)
// and the rethrow funclets' registers (eax, ecx).
#include "guest/engine/containers/common_sequences.h"
#include "platform/log.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11dc0, dyn_array_append_slot_elem12);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x12080, wide_string_append_text);
GUEST_EXTERN(0x122a0, wide_string_array_destroy);
GUEST_EXTERN(0x12310, wide_string_array_serialize);
GUEST_EXTERN(0x135c0, wcs_copy_n_terminated);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13630, wcs_find_char);
GUEST_EXTERN(0x13650, wcs_compare);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x136e0, wcs_compare_nocase_n);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x31a60, wide_string_serialize);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x327c0, wide_string_array_assign);
GUEST_EXTERN(0x924a0, url_destroy);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x98800, url_assign);
GUEST_EXTERN(0x10fc00, url_is_default_protocol);

namespace guest {
namespace {
// TravelUrl: five counted wide strings, the port, the option array and the valid word.
constexpr uint32_t kProtocol = 0, kHost = 12, kPort = 24, kMap = 28, kOptions = 40, kPortal = 52, kValid = 64;
constexpr uint32_t kStringCount = 4, kStringBytes = 12;
constexpr uint32_t kArrayCount = 4, kArrayMax = 8;

// The defaults the configuration fills.
constexpr uint32_t kDefaultPort = 0x448fd4, kDefaultProtocol = 0x448fd8, kDefaultMap = 0x448ffc,
                   kDefaultHost = 0x449014, kDefaultPortal = 0x449020, kExtensionA = 0x44902c,
                   kExtensionB = 0x449038;
constexpr uint32_t kEmptyText = 0x2298a8;

constexpr uint32_t kBlank = 32, kColon = 58, kDot = 46, kSlash = 47, kQuestion = 63, kHash = 35, kEquals = 61;

// The text of a counted wide string: its data, or the empty text when it has no count.
uint32_t StringText(uint32_t string) { return Read32(string + kStringCount) != 0 ? Read32(string) : kEmptyText; }
uint32_t OptionString(uint32_t url, uint32_t i) { return Read32(url + kOptions) + kStringBytes * i; }
// The number of characters between two addresses of one text (the guest's sub, sar 1).
uint32_t CharsBetween(uint32_t from, uint32_t to) { return Sar<uint32_t>(to - from, 1); }

// The search of the lookup and the update: esi = the URL, ebx = the characters compared.
// True with edi = the index of the first option whose first ebx characters equal the text
// (case ignored); false when none does (the count compared signed).
bool FindOptionByPrefix(GuestContext* ctx, uint32_t text, uint32_t compare_return) {
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kOptions + kArrayCount));) {
        CallCdecl(ctx, compare_return, wcs_compare_nocase_n, StringText(OptionString(ctx->esi, ctx->edi)), text,
                  ctx->ebx);
        if (ctx->eax == 0) return true;
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    return false;
}

// ---- url_get_option ----
constexpr uint32_t kGetOptionHandler = 0x1a3ed0, kGetOptionName = 0x254498;
}  // namespace
}  // namespace guest

// this-call (key, default), ret 8: eax = the rest of the first option that starts with the
// key (case ignored), else the default.
GUEST_FUNCTION(0x10ff00, url_get_option) {
    GuardFrameEnter(ctx, kGetOptionHandler, 16);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallCdecl(ctx, 0x10ff2b, wcs_length, Read32(ctx->ebp + 8));
    ctx->ebx = ctx->eax;  // n
    if (FindOptionByPrefix(ctx, Read32(ctx->ebp + 8), 0x10ff6a)) {
        ctx->eax = StringText(OptionString(ctx->esi, ctx->edi)) + 2 * ctx->ebx;
        GuardFrameLeave(ctx);
        return Ret(ctx, 8);
    }
    ctx->eax = Read32(ctx->ebp + 12);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x10ffd9, url_get_option_rethrow_funclet, -28, -24, eax, ecx);
GUEST_UNWIND_FUNCLET(0x10ffed, url_get_option_unwind_funclet, kGetOptionName);
// Inside the name funclet's first push of 0: its operand byte and the next push decode as
// add [edx], ch; then the funclet's rethrow call runs on.
GUEST_ENTRY(0x110000, url_get_option_unwind_funclet_110000) {
    Write8(ctx->edx, static_cast<uint8_t>(Read8(ctx->edx) + Hi8(ctx->ecx)));
    Call(ctx, 0x110008, guest_cxx_throw);
    Unreachable(ctx, 0x110008);
}
// The name funclet's second push of 0, then its rethrow call.
GUEST_ENTRY(0x110001, url_get_option_unwind_funclet_110001) {
    Push(ctx, 0);
    Call(ctx, 0x110008, guest_cxx_throw);
    Unreachable(ctx, 0x110008);
}
// In the bytes between the two routines' funclets: a guard frame's last steps after ecx
// holds the chain head and edi and esi are restored.
GUEST_ENTRY(0x110010, url_guard_epilogue_110010) {
    Write32(Fs(ctx, 0), ctx->ecx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 8);
}
// The same bytes one later: a store of ecx to guest address 0 in place of the chain head,
// then the same steps. The store would write through address 0: stop there instead.
GUEST_ENTRY(0x110011, url_guard_epilogue_110011) {
    FailGuestState(ctx, 0x110011, "url_guard_epilogue_110011: stores ecx to guest address 0");
}

// ---- url_to_text ----
namespace guest {
namespace {
constexpr uint32_t kToTextHandler = 0x1a3f0f, kToTextName = 0x2544b8;
constexpr uint32_t kProtocolSeparator = 0x231368, kHostMarker = 0x2544d8, kPortFormat = 0x22f984,
                   kHostSeparator = 0x22fafc, kOptionSeparator = 0x245948, kPortalSeparator = 0x2544d4;
// Frame: the result flag word, the working string and the port text.
constexpr uint32_t kResultFlag = 20, kWorking = 40, kPortText = 52;

uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
void AppendText(GuestContext* ctx, uint32_t ret, uint32_t text) {
    CallThiscall(ctx, ret, wide_string_append_text, Local(ctx, kWorking), text);
}
// eax = 0 when the URL's host is the default host, case ignored.
void CompareHost(GuestContext* ctx, uint32_t ret) {
    CallCdecl(ctx, ret, wcs_compare_nocase, StringText(ctx->esi + kHost), StringText(kDefaultHost));
}
}  // namespace
}  // namespace guest

// this-call (result, force), ret 8: the result constructed from the URL's text; eax = it.
GUEST_FUNCTION(0x110020, url_to_text) {
    GuardFrameEnter(ctx, kToTextHandler, 40);
    ctx->esi = ctx->ecx;
    Write32(Local(ctx, kResultFlag), 0);
    SetTryState(ctx, 1);
    Write32(Local(ctx, kWorking), 0);
    Write32(Local(ctx, kWorking) + 4, 0);
    Write32(Local(ctx, kWorking) + 8, 0);
    SetTryState(ctx, 2);
    CallCdecl(ctx, 0x110071, wcs_compare_nocase, StringText(ctx->esi + kProtocol), StringText(kDefaultProtocol));
    if (ctx->eax != 0 || Read32(ctx->ebp + 12) != 0) {
        AppendText(ctx, 0x110088, StringText(ctx->esi + kProtocol));
        AppendText(ctx, 0x110095, kProtocolSeparator);
        CompareHost(ctx, 0x1100b3);
        if (ctx->eax != 0) AppendText(ctx, 0x1100c4, kHostMarker);
    }
    CompareHost(ctx, 0x1100e2);
    if (ctx->eax != 0 || Read32(ctx->esi + kPort) != Read32(kDefaultPort)) {
        AppendText(ctx, 0x110106, StringText(ctx->esi + kHost));
        if (Read32(ctx->esi + kPort) != Read32(kDefaultPort)) {
            AppendText(ctx, 0x11011e, kProtocolSeparator);
            CallCdecl(ctx, 0x110134, wide_string_printf, Local(ctx, kPortText), kPortFormat, Read32(ctx->esi + kPort));
            SetTryState(ctx, 3);
            AppendText(ctx, 0x110150, StringText(Local(ctx, kPortText)));
            SetTryState(ctx, 2);
            CallThiscall(ctx, 0x11015d, wide_string_destroy, Local(ctx, kPortText));
        }
        AppendText(ctx, 0x11016b, kHostSeparator);
    }
    if (Read32(ctx->esi + kMap + kStringCount) != 0) AppendText(ctx, 0x110183, Read32(ctx->esi + kMap));
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kOptions + kArrayCount));) {
        AppendText(ctx, 0x1101a1, kOptionSeparator);
        AppendText(ctx, 0x1101c4, StringText(OptionString(ctx->esi, ctx->edi)));
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    if (Read32(ctx->esi + kPortal + kStringCount) != 0) {
        AppendText(ctx, 0x1101e2, kPortalSeparator);
        AppendText(ctx, 0x1101f2, Read32(ctx->esi + kPortal));
    }
    ctx->ebx = Read32(ctx->ebp + 8);
    CallThiscall(ctx, 0x110208, wide_string_copy_construct, ctx->ebx, Local(ctx, kWorking));
    Write32(Local(ctx, kResultFlag), Read32(Local(ctx, kResultFlag)) | 1);
    SetTryState(ctx, 4);
    CallThiscall(ctx, 0x11021f, wide_string_destroy, Local(ctx, kWorking));
    SetTryState(ctx, 1);
    ctx->eax = ctx->ebx;
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x110275, url_to_text_rethrow_funclet, -28, -24, eax, ecx);
GUEST_UNWIND_FUNCLET(0x110289, url_to_text_unwind_funclet, kToTextName);

// ---- url_set_option ----
namespace guest {
namespace {
constexpr uint32_t kSetOptionHandler = 0x1a3f20, kSetOptionName = 0x2544e0;
}  // namespace
}  // namespace guest

// this-call (option text), ret 4: the option with the text's key (up to and with its '=',
// or the whole text) replaced, case ignored, or the text appended.
GUEST_FUNCTION(0x1102b0, url_set_option) {
    GuardFrameEnter(ctx, kSetOptionHandler, 12);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallCdecl(ctx, 0x1102d8, wcs_find_char, Read32(ctx->ebp + 8), kEquals);
    if (ctx->eax != 0) {
        ctx->ebx = CharsBetween(Read32(ctx->ebp + 8), ctx->eax) + 1;
    } else {
        CallCdecl(ctx, 0x1102f4, wcs_length, Read32(ctx->ebp + 8));
        ctx->ebx = ctx->eax + 1;
    }
    if (FindOptionByPrefix(ctx, Read32(ctx->ebp + 8), 0x11032a)) {
        CallThiscall(ctx, 0x110343, wide_string_assign_text, OptionString(ctx->esi, ctx->edi), Read32(ctx->ebp + 8));
        GuardFrameLeave(ctx);
        return Ret(ctx, 4);
    }
    DynArrayAppendIndex(ctx, ctx->esi + kOptions, kStringBytes, 0x110380, dyn_array_realloc);
    ctx->eax = Read32(ctx->esi + kOptions) + kStringBytes * ctx->eax;
    if (ctx->eax != 0) CallThiscall(ctx, 0x1103a0, wide_string_construct_text, ctx->eax, Read32(ctx->ebp + 8));
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x1103be, url_set_option_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1103d2, url_set_option_unwind_funclet, kSetOptionName);

// ---- config_text_read_2048 ----
namespace guest {
namespace {
constexpr uint32_t kConfigHandler = 0x1a3f30, kConfigName = 0x254500;
constexpr uint32_t kConfigGlobal = 0x2c2f00, kConfigSectionSlot = 6;
constexpr uint32_t kSectionChars = 2048, kSectionBuffer = 4120;
// The frame below the registration: the section buffer at ebp-4120, then the catch slot
// (ebp-24), the rethrow slot (ebp-20) and the saved esp (ebp-16), 4,108 bytes through the
// probe. A 4,104-byte probe would leave the saved ebx at ebp-4120, in the buffer's first
// word, where the configuration's texts would overwrite the caller's ebx.
constexpr uint32_t kConfigFrame = kSectionBuffer - 12;
}  // namespace
}  // namespace guest

// this-call (section, file), ret 8: every text of the section as the configuration gives it
// (key=value texts, one after another, ended by an empty one) set as an option. The walk
// stays inside the 2,048-character buffer: a last text the buffer does not terminate is
// dropped.
GUEST_FUNCTION(0x1103f0, config_text_read_2048) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, kConfigHandler);
    Push(ctx, Read32(Fs(ctx, 0)));
    Write32(Fs(ctx, 0), ctx->esp);
    ctx->eax = kConfigFrame;
    Call(ctx, 0x110413, crt_chkstk);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Write32(ctx->ebp - 0x10, ctx->esp);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->edi = ctx->ebp - kSectionBuffer;
    ctx->ecx = Read32(kConfigGlobal);
    CallThiscall(ctx, 0x110440, VirtualTarget(ctx->ecx, kConfigSectionSlot), ctx->ecx, Read32(ctx->ebp + 8), ctx->edi,
                 kSectionChars, Read32(ctx->ebp + 12));
    const uint32_t end = ctx->ebp - kSectionBuffer + 2 * kSectionChars;
    while (ctx->edi < end && Read16(ctx->edi) != 0) {
        uint32_t terminator = ctx->edi;
        while (terminator < end && Read16(terminator) != 0) terminator += 2;
        if (terminator == end) break;  // not terminated inside the buffer
        CallThiscall(ctx, 0x110452, url_set_option, ctx->esi, ctx->edi);
        ctx->edi = terminator + 2;
        YieldCheck(ctx);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x110464, config_text_read_2048_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x110478, config_text_read_2048_unwind_funclet, kConfigName);

// ---- url_serialize ----
namespace guest {
namespace {
constexpr uint32_t kSerializeHandler = 0x1a3f40, kSerializeName = 0x254528;
constexpr uint32_t kArchiveDataSlot = 1;
}  // namespace
}  // namespace guest

// cdecl (archive, URL): the four strings, the options, then port and valid as raw words;
// eax = the archive each step returned.
GUEST_FUNCTION(0x1104b0, url_serialize) {
    GuardFrameEnter(ctx, kSerializeHandler, 12);
    ctx->esi = Read32(ctx->ebp + 12);
    SetTryState(ctx, 0);
    CallCdecl(ctx, 0x1104d5, wide_string_serialize, Read32(ctx->ebp + 8), ctx->esi + kProtocol);
    CallCdecl(ctx, 0x1104e1, wide_string_serialize, ctx->eax, ctx->esi + kHost);
    CallCdecl(ctx, 0x1104ed, wide_string_serialize, ctx->eax, ctx->esi + kMap);
    CallCdecl(ctx, 0x1104f9, wide_string_serialize, ctx->eax, ctx->esi + kPortal);
    CallCdecl(ctx, 0x110505, wide_string_array_serialize, ctx->eax, ctx->esi + kOptions);
    ctx->edi = ctx->eax;
    CallThiscall(ctx, 0x110519, VirtualTarget(ctx->edi, kArchiveDataSlot), ctx->edi, ctx->esi + kPort, 4u);
    CallThiscall(ctx, 0x11052b, VirtualTarget(ctx->edi, kArchiveDataSlot), ctx->edi, ctx->esi + kValid, 4u);
    ctx->eax = ctx->edi;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x11054b, url_serialize_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x11055f, url_serialize_unwind_funclet, kSerializeName);

// ---- url_construct ----
namespace guest {
namespace {
constexpr uint32_t kConstructHandler = 0x1a3f90;
// Below the frame registration and the saved ecx, esi and edi: the map's temporary string.
constexpr uint32_t kConstructTemp = 12;
void SetConstructState(GuestContext* ctx, uint32_t state) { SetStack(ctx, kConstructTemp + 0x14, state); }
}  // namespace
}  // namespace guest

// this-call (map text or 0), ret 4: protocol, host, port and portal from the defaults, the
// map from the text (through a temporary) or the default map, no options, valid 1; eax = this.
GUEST_FUNCTION(0x110580, url_construct) {
    GuardFrameEnterNoFp(ctx, kConstructHandler);
    ctx->esp -= kConstructTemp;
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x1105a6, wide_string_copy_construct, ctx->esi + kProtocol, kDefaultProtocol);
    SetConstructState(ctx, 0);
    CallThiscall(ctx, 0x1105b8, wide_string_copy_construct, ctx->esi + kHost, kDefaultHost);
    SetConstructState(ctx, 1);
    Write32(ctx->esi + kPort, Read32(kDefaultPort));
    ctx->edi = Stack(ctx, kConstructTemp + 0x1C);  // the map text
    if (ctx->edi != 0) {
        CallThiscall(ctx, 0x1105e0, wide_string_construct_text, ctx->esp, ctx->edi);
        SetConstructState(ctx, 2);
        CallThiscall(ctx, 0x1105f2, wide_string_copy_construct, ctx->esi + kMap, ctx->esp);
        SetConstructState(ctx, 4);
        CallThiscall(ctx, 0x1105ff, wide_string_destroy, ctx->esp);
    } else {
        CallThiscall(ctx, 0x110610, wide_string_copy_construct, ctx->esi + kMap, kDefaultMap);
        SetConstructState(ctx, 4);
    }
    Write32(ctx->esi + kOptions, 0);
    Write32(ctx->esi + kOptions + kArrayCount, 0);
    Write32(ctx->esi + kOptions + kArrayMax, 0);
    SetConstructState(ctx, 5);
    CallThiscall(ctx, 0x110631, wide_string_copy_construct, ctx->esi + kPortal, kDefaultPortal);
    Write32(ctx->esi + kValid, 1);
    ctx->eax = ctx->esi;
    ctx->esp += kConstructTemp;
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx, 4);
}

// ---- url_parse ----
namespace guest {
namespace {
constexpr uint32_t kParseHandler = 0x1a4084, kParseName = 0x254538;
constexpr uint32_t kSourceFile = 0x25461c, kTextExpression = 0x254614, kBaseExpression = 0x25460c;
constexpr uint32_t kInheritLogFormat = 0x254550, kLogDevice = 0x296190;
// Options that modes 1 and 2 never inherit, and the prefixes (with the characters compared)
// of the options that mode 0 takes from a base.
constexpr uint32_t kExcluded[] = {0x254600, 0x2545f8, 0x2545ec, 0x2545e0};
struct Prefix {
    uint32_t text, chars;
};
constexpr Prefix kPrefixes[] = {{0x234da4, 5}, {0x2545d4, 5}, {0x234d94, 6}, {0x2545c8, 5},
                                {0x2545bc, 5}, {0x2545ac, 6}, {0x25458c, 14}};
// The frame: the text's copy, the key buffer, the temporary record of the resets, the map
// and host markers, the cursor (0 = none) and this; [ebp+12] is reused for the current
// separator and then the base-option index. The caught text and the rethrown one take the
// host marker's and the cursor's slots: the 20-byte funclet needs slots within 128 bytes of
// ebp, the glue stores the caught text before it unwinds the temporary record and the
// members (through this), and nothing reads the markers or the cursor once it has caught.
constexpr uint32_t kCopy = 2356, kKey = 308, kTemp = 100, kMapMarker = 32, kHostMarkerSlot = 28, kCursor = 24,
                   kThis = 20;
constexpr uint32_t kParseLocals = kCopy - 12;
constexpr uint32_t kCopyChars = 1024, kKeyChars = 104;
constexpr uint32_t kSeparatorSlot = 12, kIndexSlot = 12;

uint32_t Cursor(GuestContext* ctx) { return Read32(ctx->ebp - kCursor); }
void SetCursor(GuestContext* ctx, uint32_t at) { Write32(ctx->ebp - kCursor, at); }
uint32_t Base(GuestContext* ctx) { return Read32(ctx->ebp + 8); }
uint32_t Mode(GuestContext* ctx) { return Read32(ctx->ebp + 16); }

// eax = the earlier of the first '?' and the first '#' from `from`, 0 when neither occurs.
void FindSeparator(GuestContext* ctx, uint32_t from, uint32_t ret) {
    CallCdecl(ctx, ret, wcs_find_char, from, kQuestion);
    ctx->edi = ctx->eax;
    CallCdecl(ctx, ret + 0xC, wcs_find_char, from, kHash);
    if (ctx->edi != 0 && (ctx->eax == 0 || ctx->edi < ctx->eax)) ctx->eax = ctx->edi;
}

bool IsAsciiLetterOrDigit(uint32_t ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

// The failure resets: the temporary record built with no map text, its fields copied into
// this one, the temporary destroyed, valid = 0. F1 and F4 copy field by field and destroy
// inline; F2 copies field by field and F3 assigns whole, both destroy through url_destroy.
struct ResetRow {
    uint32_t state, ret;       // the state while the temporary lives; its first return address
    bool whole_assign;         // F3
    uint32_t destroy_states;   // inline destruction's first state; 0: url_destroy
};
constexpr ResetRow kResetF1{6, 0x110ff0, false, 11}, kResetF2{16, 0x111080, false, 0},
                   kResetF3{17, 0x111110, true, 0}, kResetF4{18, 0x1111a0, false, 23};

void ResetToDefaults(GuestContext* ctx, const ResetRow& row) {
    const uint32_t temp = ctx->ebp - kTemp;
    CallThiscall(ctx, row.ret + 0x10, url_construct, temp, 0u);
    SetTryState(ctx, S32(row.state));
    if (row.whole_assign) {
        CallThiscall(ctx, row.ret + 0x1C, url_assign, ctx->esi, temp);
    } else {
        CallThiscall(ctx, row.ret + 0x1C, wide_string_assign, ctx->esi + kProtocol, temp + kProtocol);
        CallThiscall(ctx, row.ret + 0x28, wide_string_assign, ctx->esi + kHost, temp + kHost);
        Write32(ctx->esi + kPort, Read32(temp + kPort));
        CallThiscall(ctx, row.ret + 0x34, wide_string_assign, ctx->esi + kMap, temp + kMap);
        CallThiscall(ctx, row.ret + 0x40, wide_string_array_assign, ctx->esi + kOptions, temp + kOptions);
        CallThiscall(ctx, row.ret + 0x4C, wide_string_assign, ctx->esi + kPortal, temp + kPortal);
        Write32(ctx->esi + kValid, Read32(temp + kValid));
    }
    if (row.destroy_states == 0) {
        SetTryState(ctx, 5);
        CallThiscall(ctx, row.ret + 0x58, url_destroy, temp);
    } else {
        // The destructor in line: portal, options, map, host, protocol, the state stepping
        // down and up around each call.
        const uint32_t members[] = {kPortal, kOptions, kMap, kHost, kProtocol};
        const int32_t s = S32(row.destroy_states);
        for (int32_t k = 0; k < 5; ++k) {
            // tree-check signed-arithmetic-overflow: the state comes from the reset rows above, 11 or 23
            if (k > 0) SetTryState(ctx, s - k);
            // tree-check signed-arithmetic-overflow: the state comes from the reset rows above, 11 or 23
            SetTryState(ctx, s + k);
            CallThiscall(ctx, row.ret + 0x58 + 8 * static_cast<uint32_t>(k),
                         members[k] == kOptions ? wide_string_array_destroy : wide_string_destroy, temp + members[k]);
        }
        SetTryState(ctx, 5);
    }
    Write32(ctx->esi + kValid, 0);
}

// this = esi throughout. Entries: 0 the routine; 1 (0x110840) the decrement of edx, then the
// base-option filter's fourth comparison (ebx = the base option, edi = its index); 2
// (0x110daa) the mode-0 inheritance's branch on the zero flag of the default-protocol test.
void url_parse_body(GuestContext* ctx, int entry) {
    const ResetRow* reset = nullptr;
    if (entry == 1) goto fourth_exclusion;
    if (entry == 2) goto inherit_branch;

    // 1. the defaults
    GuardFrameEnter(ctx, kParseHandler, kParseLocals);
    ctx->esi = ctx->ecx;
    Write32(ctx->ebp - kThis, ctx->esi);
    CallThiscall(ctx, 0x110690, wide_string_copy_construct, ctx->esi + kProtocol, kDefaultProtocol);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x1106a2, wide_string_copy_construct, ctx->esi + kHost, kDefaultHost);
    SetTryState(ctx, 1);
    Write32(ctx->esi + kPort, Read32(kDefaultPort));
    CallThiscall(ctx, 0x1106b4, wide_string_copy_construct, ctx->esi + kMap, kDefaultMap);
    SetTryState(ctx, 3);
    Write32(ctx->esi + kOptions, 0);
    Write32(ctx->esi + kOptions + kArrayCount, 0);
    Write32(ctx->esi + kOptions + kArrayMax, 0);
    CallThiscall(ctx, 0x1106c6, wide_string_copy_construct, ctx->esi + kPortal, kDefaultPortal);
    SetTryState(ctx, 5);
    Write32(ctx->esi + kValid, 1);

    // 2, 3. the text's copy, at most 1,023 characters (here and in step 4 a failed assertion
    // that returns goes on, as the guest's code does)
    if (Read32(ctx->ebp + 12) == 0) CallCdecl(ctx, 0x1106f0, guest_assert_fail, kTextExpression, kSourceFile, 129u);
    CallCdecl(ctx, 0x110710, wcs_copy_n_terminated, ctx->ebp - kCopy, Read32(ctx->ebp + 12), kCopyChars);
    SetCursor(ctx, ctx->ebp - kCopy);

    // 4. inheritance by mode
    if (Mode(ctx) == 2) {
        if (Base(ctx) == 0) CallCdecl(ctx, 0x110738, guest_assert_fail, kBaseExpression, kSourceFile, 138u);
        CallThiscall(ctx, 0x110750, wide_string_assign, ctx->esi + kProtocol, Base(ctx) + kProtocol);
        CallThiscall(ctx, 0x110760, wide_string_assign, ctx->esi + kHost, Base(ctx) + kHost);
        CallThiscall(ctx, 0x110770, wide_string_assign, ctx->esi + kMap, Base(ctx) + kMap);
        CallThiscall(ctx, 0x110780, wide_string_assign, ctx->esi + kPortal, Base(ctx) + kPortal);
        Write32(ctx->esi + kPort, Read32(Base(ctx) + kPort));
    }
    if (Mode(ctx) == 1 || Mode(ctx) == 2) {
        if (Base(ctx) == 0) CallCdecl(ctx, 0x1107a0, guest_assert_fail, kBaseExpression, kSourceFile, 147u);
        ctx->edi = 0;
        while (S32(ctx->edi) < S32(Read32(Base(ctx) + kOptions + kArrayCount))) {
            ctx->ebx = OptionString(Base(ctx), ctx->edi);
            CallCdecl(ctx, 0x1107f0, wcs_compare_nocase, StringText(ctx->ebx), kExcluded[0]);
            if (ctx->eax == 0) goto next_base_option;
            CallCdecl(ctx, 0x110808, wcs_compare_nocase, StringText(ctx->ebx), kExcluded[1]);
            if (ctx->eax == 0) goto next_base_option;
            CallCdecl(ctx, 0x110820, wcs_compare_nocase, StringText(ctx->ebx), kExcluded[2]);
            if (ctx->eax == 0) goto next_base_option;
            goto fourth_exclusion_compare;
        fourth_exclusion:  // 0x110840: the last byte of an instruction, read as dec edx
            ctx->edx -= 1;
        fourth_exclusion_compare:
            CallCdecl(ctx, 0x110855, wcs_compare_nocase, StringText(ctx->ebx), kExcluded[3]);
            if (ctx->eax != 0) {
                CallCdecl(ctx, 0x110868, dyn_array_append_slot_elem12, ctx->esi + kOptions);
                if (ctx->eax != 0) CallThiscall(ctx, 0x11087c, wide_string_copy_construct, ctx->eax, ctx->ebx);
            }
        next_base_option:
            ctx->edi += 1;
            YieldCheck(ctx);
        }
    }

    // 5. leading blanks
    while (Read16(Cursor(ctx)) == kBlank) {
        SetCursor(ctx, Cursor(ctx) + 2);
        YieldCheck(ctx);
    }

    // 6. options after '?' and the portal after '#', each separator ending what is before it
    FindSeparator(ctx, Cursor(ctx), 0x1108a0);
    if (ctx->eax != 0) {
        Write16(ctx->ebp + kSeparatorSlot, Read16(ctx->eax));
        Write16(ctx->eax, 0);
        ctx->ebx = ctx->eax + 2;  // the segment
        for (;;) {
            FindSeparator(ctx, ctx->ebx, 0x1108e0);
            ctx->edi = ctx->eax;  // the next separator, or 0
            uint32_t next_separator = 0;
            if (ctx->edi != 0) {
                next_separator = Read16(ctx->edi);
                Write16(ctx->edi, 0);
            }
            CallCdecl(ctx, 0x110920, wcs_find_char, ctx->ebx, kBlank);
            if (ctx->eax != 0) {
                reset = &kResetF1;
                goto fail;
            }
            if (Read16(ctx->ebp + kSeparatorSlot) == kQuestion)
                CallThiscall(ctx, 0x110934, url_set_option, ctx->esi, ctx->ebx);
            else
                CallThiscall(ctx, 0x110944, wide_string_assign_text, ctx->esi + kPortal, ctx->ebx);
            if (ctx->edi == 0) break;
            Write16(ctx->ebp + kSeparatorSlot, static_cast<uint16_t>(next_separator));
            ctx->ebx = ctx->edi + 2;
            YieldCheck(ctx);
        }
    }

    // 7. a drive path: the whole text is the map
    Write32(ctx->ebp - kHostMarkerSlot, 0);
    Write32(ctx->ebp - kMapMarker, 0);
    CallCdecl(ctx, 0x110970, wcs_length, Cursor(ctx));
    if (S32(ctx->eax) >= 3 && Read16(Cursor(ctx) + 2) == kColon) {
        CallThiscall(ctx, 0x110990, wide_string_assign, ctx->esi + kProtocol, kDefaultProtocol);
        CallThiscall(ctx, 0x1109a0, wide_string_assign, ctx->esi + kHost, kDefaultHost);
        CallThiscall(ctx, 0x1109b0, wide_string_assign_text, ctx->esi + kMap, Cursor(ctx));
        CallThiscall(ctx, 0x1109c0, wide_string_assign, ctx->esi + kPortal, kDefaultPortal);
        CallThiscall(ctx, 0x1109d0, wide_string_assign_text, ctx->esi + kHost, kEmptyText);
        Write32(ctx->ebp - kHostMarkerSlot, 1);
        Write32(ctx->ebp - kMapMarker, 1);
        SetCursor(ctx, 0);
        goto inherit;
    }

    // 8.1 a protocol: a ':' at index 2 or later, before any '.'
    CallCdecl(ctx, 0x1109e0, wcs_find_char, Cursor(ctx), kColon);
    ctx->ebx = ctx->eax;
    if (ctx->ebx != 0 && S32(CharsBetween(Cursor(ctx), ctx->ebx)) >= 2) {
        CallCdecl(ctx, 0x1109f0, wcs_find_char, Cursor(ctx), kDot);
        if (ctx->eax == 0 || ctx->ebx < ctx->eax) {
            Write16(ctx->ebx, 0);
            CallThiscall(ctx, 0x110a10, wide_string_assign_text, ctx->esi + kProtocol, Cursor(ctx));
            SetCursor(ctx, ctx->ebx + 2);
        }
    }
    // 8.2 "//": an empty host
    if (Read16(Cursor(ctx)) == kSlash) {
        ctx->ebx = Cursor(ctx);
        SetCursor(ctx, ctx->ebx + 4);
        if (Read16(ctx->ebx + 2) != kSlash) {
            reset = &kResetF2;
            goto fail;
        }
        CallThiscall(ctx, 0x110a40, wide_string_assign_text, ctx->esi + kHost, kEmptyText);
        Write32(ctx->ebp - kHostMarkerSlot, 1);
    }
    // 8.3 a file name: the text after the first '.' starts with one of the two extensions
    CallCdecl(ctx, 0x110a60, wcs_find_char, Cursor(ctx), kDot);
    ctx->ebx = ctx->eax;
    if (ctx->ebx == 0 || ctx->ebx == Cursor(ctx)) goto inherit;
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t extension = k == 0 ? kExtensionA : kExtensionB;
        ctx->edi = Read32(extension + kStringCount) != 0 ? Read32(extension + kStringCount) - 1 : 0;
        CallCdecl(ctx, k == 0 ? 0x110a90 : 0x110ac0, wcs_compare_nocase_n, ctx->ebx + 2, StringText(extension),
                  ctx->edi);
        if (ctx->eax == 0 && !IsAsciiLetterOrDigit(Read16(ctx->ebx + 2 + 2 * ctx->edi))) goto inherit;
    }
    // 8.4 the host, up to a '/', with a port after a ':'
    ctx->ebx = Cursor(ctx);  // the host text
    CallCdecl(ctx, 0x110ae0, wcs_find_char, ctx->ebx, kSlash);
    if (ctx->eax != 0) {
        Write16(ctx->eax, 0);
        SetCursor(ctx, ctx->eax + 2);
    } else {
        SetCursor(ctx, 0);
    }
    CallCdecl(ctx, 0x110b00, wcs_find_char, ctx->ebx, kColon);
    if (ctx->eax != 0) {
        Write16(ctx->eax, 0);
        CallCdecl(ctx, 0x110b10, wcs_to_int, ctx->eax + 2);
        Write32(ctx->esi + kPort, ctx->eax);
    }
    CallThiscall(ctx, 0x110b20, wide_string_assign_text, ctx->esi + kHost, ctx->ebx);
    CallCdecl(ctx, 0x110b40, wcs_compare_nocase, StringText(ctx->esi + kProtocol), StringText(kDefaultProtocol));
    if (ctx->eax == 0)
        CallThiscall(ctx, 0x110b50, wide_string_assign, ctx->esi + kMap, kDefaultMap);
    else
        CallThiscall(ctx, 0x110b60, wide_string_assign_text, ctx->esi + kMap, kEmptyText);
    Write32(ctx->ebp - kHostMarkerSlot, 1);

inherit:
    // 9. mode 0 with a base and the default protocol: the base's prefixed options this
    // record lacks
    if (Mode(ctx) != 0 || Base(ctx) == 0) goto map;
    CallThiscall(ctx, 0x110da8, url_is_default_protocol, ctx->esi);  // then test eax, eax and the jz
    FlagsLogic<uint32_t>(ctx, ctx->eax);
inherit_branch:  // 0x110daa: jz past the inheritance
    if (CondE(ctx)) goto map;
    for (Write32(ctx->ebp + kIndexSlot, 0); S32(Read32(ctx->ebp + kIndexSlot)) <
                                            S32(Read32(Base(ctx) + kOptions + kArrayCount));) {
        ctx->ebx = OptionString(Base(ctx), Read32(ctx->ebp + kIndexSlot));
        ctx->edi = 0;
        for (const Prefix& prefix : kPrefixes) {
            CallCdecl(ctx, 0x110dd0 + 0x10 * ctx->edi, wcs_compare_nocase_n, StringText(ctx->ebx), prefix.text,
                      prefix.chars);
            if (ctx->eax == 0) break;
            ctx->edi += 1;
        }
        if (ctx->edi < 7) {
            // The key: the text before its first '=', or the whole text. A key the buffer
            // cannot hold is not inherited.
            CallCdecl(ctx, 0x110e40, wcs_find_char, StringText(ctx->ebx), kEquals);
            if (ctx->eax != 0) {
                ctx->edi = CharsBetween(StringText(ctx->ebx), ctx->eax) + 1;
                if (ctx->edi <= kKeyChars)
                    CallCdecl(ctx, 0x110e58, wcs_copy_n_terminated, ctx->ebp - kKey, StringText(ctx->ebx), ctx->edi);
            } else {
                CallCdecl(ctx, 0x110e64, wcs_length, StringText(ctx->ebx));
                ctx->edi = ctx->eax + 1;
                if (ctx->edi <= kKeyChars) CallCdecl(ctx, 0x110e70, wcs_copy, ctx->ebp - kKey, StringText(ctx->ebx));
            }
            if (ctx->edi > kKeyChars) {
                LogLine("travel URL: a base option's key of %u characters does not fit the %u-character key buffer: "
                        "not inherited",
                        ctx->edi - 1, kKeyChars);
            } else {
                CallThiscall(ctx, 0x110e88, url_get_option, ctx->esi, ctx->ebp - kKey, kEmptyText);
                CallCdecl(ctx, 0x110e96, wcs_compare, ctx->eax, kEmptyText);
                if (ctx->eax == 0) {
                    CallCdecl(ctx, 0x110eac, output_device_logf, Read32(kLogDevice), kInheritLogFormat,
                              StringText(ctx->ebx));
                    DynArrayAppendIndex(ctx, ctx->esi + kOptions, kStringBytes, 0x110ed0, dyn_array_realloc);
                    ctx->eax = Read32(ctx->esi + kOptions) + kStringBytes * ctx->eax;
                    if (ctx->eax != 0) CallThiscall(ctx, 0x110ee4, wide_string_copy_construct, ctx->eax, ctx->ebx);
                }
            }
        }
        Write32(ctx->ebp + kIndexSlot, Read32(ctx->ebp + kIndexSlot) + 1);
        YieldCheck(ctx);
    }

map:
    // 10. the map, and with the default protocol a portal after its '/'
    if (Cursor(ctx) != 0 && Read16(Cursor(ctx)) != 0) {
        CallThiscall(ctx, 0x110f10, url_is_default_protocol, ctx->esi);
        if (ctx->eax != 0) {
            Write32(ctx->ebp - kMapMarker, 1);
            CallCdecl(ctx, 0x110f24, wcs_find_char, Cursor(ctx), kSlash);
            ctx->ebx = ctx->eax;
            if (ctx->ebx != 0) {
                Write16(ctx->ebx, 0);
                CallCdecl(ctx, 0x110f38, wcs_find_char, ctx->ebx + 2, kSlash);
                if (ctx->eax != 0) {
                    Write16(ctx->eax, 0);
                    if (Read16(ctx->eax + 2) != 0) {
                        reset = &kResetF3;
                        goto fail;
                    }
                }
                CallThiscall(ctx, 0x110f50, wide_string_assign_text, ctx->esi + kPortal, ctx->ebx + 2);
            }
            CallThiscall(ctx, 0x110f60, wide_string_assign_text, ctx->esi + kMap, Cursor(ctx));
        } else {
            CallThiscall(ctx, 0x110f70, wide_string_assign_text, ctx->esi + kMap, Cursor(ctx));
        }
    }

    // 11. no blank in protocol, host or portal; a host, a map or an option
    CallCdecl(ctx, 0x110f90, wcs_find_char, StringText(ctx->esi + kProtocol), kBlank);
    if (ctx->eax == 0) CallCdecl(ctx, 0x110fa0, wcs_find_char, StringText(ctx->esi + kHost), kBlank);
    if (ctx->eax == 0) CallCdecl(ctx, 0x110fb0, wcs_find_char, StringText(ctx->esi + kPortal), kBlank);
    if (ctx->eax != 0 || (Read32(ctx->ebp - kHostMarkerSlot) == 0 && Read32(ctx->ebp - kMapMarker) == 0 &&
                          Read32(ctx->esi + kOptions + kArrayCount) == 0)) {
        reset = &kResetF4;
        goto fail;
    }
    goto leave;

fail:
    ResetToDefaults(ctx, *reset);
leave:
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}
}  // namespace
}  // namespace guest

// this-call (base or 0, text, mode), ret 12: the URL the text names, relative to the base by
// the mode; a text that breaks the grammar leaves the defaults with valid 0. eax = this.
GUEST_FUNCTION(0x110650, url_parse) { url_parse_body(ctx, 0); }
GUEST_ENTRY(0x110840, url_parse_110840) { url_parse_body(ctx, 1); }
GUEST_ENTRY(0x110daa, url_parse_110daa) { url_parse_body(ctx, 2); }
GUEST_RETHROW_FUNCLET(0x111296, url_parse_rethrow_funclet, -28, -24, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1112aa, url_parse_unwind_funclet, kParseName);
