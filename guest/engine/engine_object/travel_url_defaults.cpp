// The travel URL's defaults, loaded from the configuration's URL section and cleared, and
// the routines that classify a URL, look an option up and save chosen options back into
// the configuration.
// The routines' frame handlers and catch slots are not known here: each runs under a host
// guard that appends its name text when an exception passes, and the funclet entries stay
// untranslated (nothing reaches them). Return addresses are chosen inside each routine, all
// but the protocol compare's (0x10fc53), which is the image's.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x13630, wcs_find_char);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x10fc00, url_is_default_protocol);

namespace guest {
namespace {
constexpr uint32_t kConfigGlobal = 0x2c2f00, kConfigReadSlot = 5, kConfigWriteSlot = 12;
constexpr uint32_t kUrlSection = 0x2543c0, kPortKey = 0x25433c, kDefaultPort = 0x448fd4;
constexpr uint32_t kDefaultProtocol = 0x448fd8;
constexpr uint32_t kEmptyText = 0x2298a8;
constexpr uint32_t kLoadName = 0x254318, kClearName = 0x2543dc, kIsDefaultProtocolName = 0x254400,
                   kIsLocalName = 0x254424, kSaveOptionsName = 0x254450, kHasOptionName = 0x254478;

// TravelUrl: the protocol and host strings and the option array (12-byte wide strings).
constexpr uint32_t kUrlProtocol = 0, kUrlHost = 12, kUrlOptions = 40;
constexpr uint32_t kStringData = 0, kStringCount = 4, kStringBytes = 12;
constexpr uint32_t kArrayData = 0, kArrayCount = 4;

// The nine default strings in load order, each with its key and the load's return addresses
// (configuration read, assignment).
struct DefaultRow {
    uint32_t key, global, read_return, assign_return;
};
constexpr DefaultRow kDefaults[] = {
    {0x2543c8, kDefaultProtocol, 0x10f989, 0x10f994}, {0x254398, 0x448fe4, 0x10f9a8, 0x10f9b3},
    {0x232dcc, 0x448ff0, 0x10f9c7, 0x10f9d2},         {0x2326d0, 0x448ffc, 0x10f9e6, 0x10f9f1},
    {0x254384, 0x449008, 0x10fa05, 0x10fa10},         {0x254378, 0x449014, 0x10fa24, 0x10fa2f},
    {0x254368, 0x449020, 0x10fa43, 0x10fa4e},         {0x254358, 0x44902c, 0x10fa62, 0x10fa6d},
    {0x254348, 0x449038, 0x10fa81, 0x10fa8c},
};
constexpr uint32_t kRetReadPort = 0x10faa0, kRetPortToInt = 0x10faa6;
constexpr uint32_t kRetClearFirst = 0x10fb3f, kClearStep = 0xf;

// The option copy: 1,027 characters and the terminator in the routine's frame.
constexpr uint32_t kOptionChars = 1028, kOptionBufferBytes = 2 * kOptionChars;
constexpr uint32_t kEqualsSign = 61;

// The text of a counted wide string: its data, or the empty text when it has no count.
uint32_t StringText(uint32_t string) {
    return Read32(string + kStringCount) != 0 ? Read32(string + kStringData) : kEmptyText;
}

// Whether the text and its terminator fit the option buffer; reads at most its length.
bool FitsOptionBuffer(uint32_t text) {
    for (uint32_t i = 0; i < kOptionChars; ++i)
        if (Read16(text + 2 * i) == 0) return true;
    return false;
}

// eax = the configuration's text for key in the URL section of the default file.
void ReadConfigText(GuestContext* ctx, uint32_t key, uint32_t ret) {
    ctx->ecx = Read32(kConfigGlobal);
    CallThiscall(ctx, ret, VirtualTarget(ctx->ecx, kConfigReadSlot), ctx->ecx, kUrlSection, key, 0u);
}

// esi = the URL. The entry at 0x10fc3e joins at the compare call.
void url_is_default_protocol_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto compare;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kIsDefaultProtocolName);
    PushArgs(ctx, StringText(ctx->esi + kUrlProtocol), StringText(kDefaultProtocol));
compare:  // 0x10fc3e: the URL's protocol text at esp and the default's above it, then the guard and the caller's esi
    Call(ctx, 0x10fc53, wcs_compare_nocase);
    ctx->esp += 8;
    ctx->eax = ctx->eax == 0 ? 1 : 0;
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

// cdecl, no arguments: the nine default strings and the port read from the configuration.
// A missing value is assigned as the configuration returns it.
GUEST_FUNCTION(0x10f950, url_defaults_load) {
    HostGuardEnter(ctx, kLoadName);
    for (const DefaultRow& row : kDefaults) {
        ReadConfigText(ctx, row.key, row.read_return);
        CallThiscall(ctx, row.assign_return, wide_string_assign_text, row.global, ctx->eax);
    }
    ReadConfigText(ctx, kPortKey, kRetReadPort);
    CallCdecl(ctx, kRetPortToInt, wcs_to_int, ctx->eax);
    Write32(kDefaultPort, ctx->eax);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x10fae0, url_defaults_load_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10faf4, url_defaults_load_unwind_funclet);

// cdecl, no arguments: the nine default strings emptied; the port keeps its value.
GUEST_FUNCTION(0x10fb10, url_defaults_clear) {
    HostGuardEnter(ctx, kClearName);
    uint32_t ret = kRetClearFirst;
    for (const DefaultRow& row : kDefaults) {
        CallThiscall(ctx, ret, wide_string_assign_text, row.global, kEmptyText);
        ret += kClearStep;
    }
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x10fbd0, url_defaults_clear_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10fbe4, url_defaults_clear_unwind_funclet);

// this-call (URL), plain ret: eax = 1 when its protocol equals the default's, case ignored.
GUEST_FUNCTION(0x10fc00, url_is_default_protocol) { url_is_default_protocol_body(ctx, 0); }
GUEST_ENTRY(0x10fc3e, url_is_default_protocol_10fc3e) { url_is_default_protocol_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x10fc70, url_is_default_protocol_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10fc84, url_is_default_protocol_unwind_funclet);

// this-call (URL), plain ret: eax = 1 for the default protocol with an empty host (count 0
// or 1), else 0.
GUEST_FUNCTION(0x10fca0, url_is_local) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kIsLocalName);
    CallThiscall(ctx, 0x10fcc0, url_is_default_protocol, ctx->esi);
    ctx->eax = ctx->eax == 1 && Read32(ctx->esi + kUrlHost + kStringCount) <= 1 ? 1 : 0;
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x10fd08, url_is_local_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10fd1c, url_is_local_unwind_funclet);

// this-call (section, item, file), ret 12: each option "key=value" whose key equals the
// item, case ignored, is written to the configuration under its own key. An option is
// copied into the frame to be cut at its first '='; one longer than the copy holds
// (1,027 characters) is skipped, so that the copy stays inside the frame.
GUEST_FUNCTION(0x10fd40, url_save_options_to_config) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esi = ctx->ecx;
    const uint32_t section = Stack(ctx, 0x14), item = Stack(ctx, 0x18), file = Stack(ctx, 0x1C);
    ctx->esp -= kOptionBufferBytes;
    ctx->ebp = ctx->esp;  // the option copy
    HostGuardEnter(ctx, kSaveOptionsName);
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kUrlOptions + kArrayCount));) {
        const uint32_t option = StringText(Read32(ctx->esi + kUrlOptions + kArrayData) + kStringBytes * ctx->edi);
        if (FitsOptionBuffer(option)) {
            CallCdecl(ctx, 0x10fd8e, wcs_copy, ctx->ebp, option);
            CallCdecl(ctx, 0x10fd9c, wcs_find_char, ctx->ebp, kEqualsSign);
            if (ctx->eax != 0) {
                Write16(ctx->eax, 0);
                ctx->ebx = ctx->eax + 2;  // the value
                CallCdecl(ctx, 0x10fdbd, wcs_compare_nocase, ctx->ebp, item);
                if (ctx->eax == 0) {
                    ctx->ecx = Read32(kConfigGlobal);
                    CallThiscall(ctx, 0x10fddc, VirtualTarget(ctx->ecx, kConfigWriteSlot), ctx->ecx, section, ctx->ebp,
                                 ctx->ebx, file);
                }
            }
        }
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    HostGuardLeave(ctx);
    ctx->esp += kOptionBufferBytes;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 12);
}
GUEST_UNTRANSLATED_ENTRY(0x10fdf9, url_save_options_to_config_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10fe0d, url_save_options_to_config_unwind_funclet);

// this-call (option text), ret 4: eax = 1 when an option's whole text equals it, case
// ignored, else 0.
GUEST_FUNCTION(0x10fe40, url_has_option) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t wanted = Stack(ctx, 0xC);
    HostGuardEnter(ctx, kHasOptionName);
    ctx->eax = 0;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kUrlOptions + kArrayCount));) {
        const uint32_t option = StringText(Read32(ctx->esi + kUrlOptions + kArrayData) + kStringBytes * ctx->edi);
        CallCdecl(ctx, 0x10fe83, wcs_compare_nocase, option, wanted);
        if (ctx->eax == 0) {
            ctx->eax = 1;
            break;
        }
        ctx->eax = 0;
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x10feb7, url_has_option_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10fecb, url_has_option_unwind_funclet);
