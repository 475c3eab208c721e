// Core start-up: the globals that the engine reaches its allocator, devices, file manager
// and configuration through, the CRC and bit-length tables, the command line without the
// program name, the configuration files (made from their defaults when missing), the
// language, the object system, the global memory stack and the extra package folder.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x33430, name_table_init);
GUEST_EXTERN(0x4b140, noop_function);
GUEST_EXTERN(0x4b190, platform_info_query);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31660, ansi_to_wide_temp);
GUEST_EXTERN(0x309d0, command_line_has_switch);
GUEST_EXTERN(0x30880, parse_value_text);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x13640, wcs_append);
GUEST_EXTERN(0x31dc0, file_load_to_wide_string);
GUEST_EXTERN(0x31ff0, file_save_wide_string);
GUEST_EXTERN(0x31350, localize_text);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x11cc0, dyn_array_remove_checked_elem2);
GUEST_EXTERN(0x3cce0, object_set_language);
GUEST_EXTERN(0x40690, object_system_static_init);
GUEST_EXTERN(0x2f420, mem_stack_construct);
GUEST_EXTERN(0x4ba40, cpu_detect_guarded);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0, kFileManagerGlobal = 0x2961a4, kLogDevice = 0x296190,
                   kErrorDevice = 0x296194, kExtraDevice = 0x2c2efc, kStaticDevice = 0x2c5160,
                   kConfigObject = 0x2c2f00, kSwitchFlag = 0x2c5150;
constexpr uint32_t kCrcTable = 0x2fa210, kBitLengthTable = 0x2fa108, kCommandLine = 0x2fa610,
                   kErrorHistory = 0x2c2f18, kMemStack = 0x2c2eec, kExtraFolder = 0x2c4f18;
constexpr uint32_t kStaticDeviceObject = 0x2970e8, kEmptyText = 0x2298a8;
constexpr uint32_t kCrcPolynomial = 0x04C11DB7;
constexpr uint32_t kEventStartUp = 762;
constexpr uint32_t kCommandLineUnits = 1024, kHistoryUnits = 4096, kNameUnits = 256;

// Frame: T (a WideString) at [ebp-0x30], the file names N1 and N2 and the language L
// (256 units each) below it.
constexpr uint32_t kTemp = 0x30, kName1 = 0x230, kName2 = 0x430, kLanguageBuffer = 0x630;
constexpr uint32_t kLocals = 0x630 - 0xC;

// Copies a wide text into a buffer of `units`, cut before the last unit.
void CopyWideCut(uint32_t destination, uint32_t source, uint32_t units) {
    uint32_t i = 0;
    for (uint16_t c; i + 1 < units && (c = Read16(source + 2 * i)) != 0; ++i) Write16(destination + 2 * i, c);
    Write16(destination + 2 * i, 0);
}
uint32_t WideLength(uint32_t text, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && Read16(text + 2 * n) != 0) ++n;
    return n;
}

struct ConfigFileSite {
    uint32_t buffer, key;
    uint32_t default_file, message_argument;
    uint32_t parse_return, name_return, probe_return, load_return, widen_return, localize_return, logf_return,
        save_return, realloc_return, remove_return, free_return;
};
constexpr ConfigFileSite kFirstFile{kName1, 0x2317f8, 0x2317d0, 0x2317b8, 0x323a6, 0x323c0, 0x323d6, 0x32400,
                                    0x3240e, 0x32426, 0x32436, 0x3244a, 0x32466, 0x32474, 0x3248a};
constexpr ConfigFileSite kSecondFile{kName2, 0x2317a4, 0x231778, 0x23176c, 0x324a7, 0x324bc, 0x324d2, 0x324fc,
                                     0x3250a, 0x32522, 0x32532, 0x3256d, 0x3257c, 0x3258a, 0x3259e};

// A configuration file's name from the command line or its default; a missing file is
// written from its default file when argument 9 asks for it.
void SettleConfigFile(GuestContext* ctx, const ConfigFileSite& s, bool formatted) {
    const uint32_t name = ctx->ebp - s.buffer;
    Write16(name, 0);
    CallCdecl(ctx, s.parse_return, parse_value_text, kCommandLine, s.key, name, kNameUnits);
    if (ctx->eax == 0) {
        if (formatted)
            CallCdecl(ctx, s.name_return, wcs_format_1024, name, 0x2317e8, Read32(ctx->ebp + 8));
        else
            CallCdecl(ctx, s.name_return, wcs_copy, name, 0x231790);
    }
    ctx->ecx = Read32(kFileManagerGlobal);
    CallThiscall(ctx, s.probe_return, VirtualTarget(ctx->ecx, 2), ctx->ecx, name);
    if (S32(ctx->eax) >= 0 || Read32(ctx->ebp + 0x28) == 0) return;
    const uint32_t t = ctx->ebp - kTemp;
    Write32(t, 0);
    Write32(t + 4, 0);
    Write32(t + 8, 0);
    SetTryState(ctx, 1);  // T lives
    CallCdecl(ctx, s.load_return, file_load_to_wide_string, t, s.default_file, Read32(kFileManagerGlobal), 0);
    if (ctx->eax == 0) {
        CallCdecl(ctx, s.widen_return, ansi_to_wide_temp, 0x2317c4);
        CallCdecl(ctx, s.localize_return, localize_text, 0x2314f4, ctx->eax, 0x29644c, 0, 0);
        CallCdecl(ctx, s.logf_return, output_device_logf, Read32(kErrorDevice), ctx->eax, s.message_argument);
    }
    CallCdecl(ctx, s.save_return, file_save_wide_string, t, name, Read32(kFileManagerGlobal), 0);
    Write32(t + 4, 0);
    Write32(t + 8, 0);
    CallThiscall(ctx, s.realloc_return, dyn_array_realloc, t, 2);
    CallThiscall(ctx, s.remove_return, dyn_array_remove_checked_elem2, t, 0, Read32(t + 4));
    SetTryState(ctx, 0);
    ctx->eax = Read32(t);
    if (ctx->eax != 0) {
        ctx->ecx = Read32(kAllocatorGlobal);
        CallThiscall(ctx, s.free_return, VirtualTarget(ctx->ecx, 2), ctx->ecx, ctx->eax);
    }
}

void CoreInitBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto steps;
    GuardFrameEnter(ctx, 0x19aa40, kLocals);
steps:  // 0x32209
    SetTryState(ctx, 0);
    Write32(kFileManagerGlobal, Read32(ctx->ebp + 0x20));

    // CRC table, polynomial 0x04C11DB7 taken most significant bit first.
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) ? (c << 1) ^ kCrcPolynomial : c << 1;
        Write32(kCrcTable + 4 * i, c);
        YieldCheck(ctx);
    }
    // Bit lengths of 0 to 256.
    for (uint32_t i = 0; i <= 256; ++i) {
        uint32_t bits = 0;
        for (uint32_t v = i; v != 0; v >>= 1) ++bits;
        Write8(kBitLengthTable + i, bits);
        YieldCheck(ctx);
    }

    // The command line past the program name: a quoted name runs to its closing quote and
    // on to the next blank, which is skipped with nothing more.
    ctx->esi = Read32(ctx->ebp + 0xC);
    if (Read16(ctx->esi) == '"') {
        for (ctx->esi += 2; Read16(ctx->esi) != 0 && Read16(ctx->esi) != '"'; ctx->esi += 2) YieldCheck(ctx);
        if (Read16(ctx->esi) == '"') ctx->esi += 2;  // without it the text has ended
    }
    for (; Read16(ctx->esi) != 0 && Read16(ctx->esi) != ' '; ctx->esi += 2) YieldCheck(ctx);
    if (Read16(ctx->esi) == ' ') ctx->esi += 2;
    CopyWideCut(kCommandLine, ctx->esi, kCommandLineUnits);
    CopyWideCut(kErrorHistory, 0x2318e8, kHistoryUnits);

    Write32(kErrorDevice, Read32(ctx->ebp + 0x18));
    Write32(kLogDevice, Read32(ctx->ebp + 0x14));
    Write32(kExtraDevice, Read32(ctx->ebp + 0x1C));
    Write32(kStaticDevice, kStaticDeviceObject);
    ctx->ecx = Read32(ctx->ebp + 0x10);
    Write32(kAllocatorGlobal, ctx->ecx);
    CallThiscall(ctx, 0x322d9, VirtualTarget(ctx->ecx, 5), ctx->ecx);
    Call(ctx, 0x322de, name_table_init);
    Call(ctx, 0x322e3, noop_function);
    ctx->ecx = Read32(kFileManagerGlobal);
    CallThiscall(ctx, 0x322f0, VirtualTarget(ctx->ecx, 22), ctx->ecx, 1);
    Call(ctx, 0x322f5, platform_info_query);
    ctx->ecx = Read32(kFileManagerGlobal);
    CallThiscall(ctx, 0x32300, VirtualTarget(ctx->ecx, 11), ctx->ecx, ctx->eax);

    // The start-up log lines.
    CallCdecl(ctx, 0x32316, output_device_logf_event, Read32(kLogDevice), kEventStartUp, 0x2318cc, 420);
    CallCdecl(ctx, 0x32320, ansi_to_wide_temp, 0x2318c0);
    Push(ctx, ctx->eax);
    CallCdecl(ctx, 0x3232b, ansi_to_wide_temp, 0x2318b4);
    Push(ctx, ctx->eax);
    PushArgs(ctx, Read32(kLogDevice), kEventStartUp, 0x231894);
    Call(ctx, 0x3233f, output_device_logf_event);
    ctx->esp += 20;
    CallCdecl(ctx, 0x32356, output_device_logf_event, Read32(kLogDevice), kEventStartUp, 0x231870, kCommandLine);
    Call(ctx, 0x3235b, platform_info_query);
    CallCdecl(ctx, 0x3236e, output_device_logf_event, Read32(kLogDevice), kEventStartUp, 0x231848, ctx->eax);
    CallCdecl(ctx, 0x32382, output_device_logf_event, Read32(kLogDevice), kEventStartUp, 0x231814, 0x231838);

    CallCdecl(ctx, 0x32393, command_line_has_switch, kCommandLine, 0x231804);
    Write32(kSwitchFlag, ctx->eax);

    SettleConfigFile(ctx, kFirstFile, true);
    SettleConfigFile(ctx, kSecondFile, false);

    // The configuration object opens both files.
    Call(ctx, 0x325a9, Read32(ctx->ebp + 0x24));
    ctx->ebx = ctx->eax;
    Write32(kConfigObject, ctx->ebx);
    CallThiscall(ctx, 0x325c0, VirtualTarget(ctx->ebx, 15), ctx->ebx, ctx->ebp - kName1, ctx->ebp - kName2,
                 Read32(ctx->ebp + 0x28));

    Write16(ctx->ebp - kLanguageBuffer, 0);
    CallThiscall(ctx, 0x325e0, VirtualTarget(ctx->ebx, 4), ctx->ebx, 0x23173c, 0x231758, ctx->ebp - kLanguageBuffer,
                 kNameUnits, 0);
    if (ctx->eax != 0) CallCdecl(ctx, 0x325ec, object_set_language, ctx->ebp - kLanguageBuffer);
    Call(ctx, 0x325f1, object_system_static_init);
    CallThiscall(ctx, 0x32600, mem_stack_construct, kMemStack, 0x10000);

    // The extra package folder: the command line's, else the configuration's unless the
    // marker file exists; ended with a backslash.
    CallCdecl(ctx, 0x32617, parse_value_text, kCommandLine, 0x23172c, kExtraFolder, kNameUnits);
    if (ctx->eax == 0) {
        CallThiscall(ctx, 0x32637, VirtualTarget(ctx->ebx, 4), ctx->ebx, 0x23173c, 0x23171c, kExtraFolder,
                     kNameUnits, 0);
        ctx->ecx = Read32(kFileManagerGlobal);
        CallThiscall(ctx, 0x3264a, VirtualTarget(ctx->ecx, 2), ctx->ecx, 0x2316e8);
        if (S32(ctx->eax) >= 0) CallCdecl(ctx, 0x3265c, wcs_copy, kExtraFolder, kEmptyText);
    }
    if (Read16(kExtraFolder) != 0) {
        uint32_t length = WideLength(kExtraFolder, kNameUnits);
        if (Read16(kExtraFolder + 2 * (length - 1)) != '\\') {
            // A folder of the configuration is the player's text: one that leaves no room
            // for the separator is not used, so that nothing is written past the buffer.
            if (length + WideLength(0x2316e4, kNameUnits) < kNameUnits)
                CallCdecl(ctx, 0x32699, wcs_append, kExtraFolder, 0x2316e4);
            else
                Write16(kExtraFolder, 0);
        }
        if (Read16(kExtraFolder) != 0)
            CallCdecl(ctx, 0x326b0, output_device_logf, Read32(kLogDevice), 0x2316cc, kExtraFolder);
    }
    Call(ctx, 0x326b5, cpu_detect_guarded);
    GuardFrameLeave(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (base name, command line, allocator, log device, error device, extra device, file
// manager, configuration factory, create missing); the caller pops 36 bytes.
GUEST_FUNCTION(0x321e0, core_init) {
    CoreInitBody(ctx, 0);
    return Ret(ctx);
}
GUEST_ENTRY(0x32209, core_init_32209) {
    CoreInitBody(ctx, 1);
    return Ret(ctx);
}
// Decodes as an indirect far jump from the last byte of an instruction of step 15.
GUEST_UNTRANSLATED_ENTRY(0x32561, core_init_32561);

GUEST_RETHROW_FUNCLET(0x32781, core_init_rethrow_funclet, -36, -32, eax, ecx);
GUEST_UNWIND_FUNCLET(0x32795, core_init_unwind_funclet, 0x2316bc);
