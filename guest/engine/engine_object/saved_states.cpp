// Saved states: the current level written as a state file (with a first further file and
// the companion copy beside it), a state file opened by the options of a travel URL (its companion file
// copied back over the working one), and the current level's package written into a save
// linker (the package's short file name, the summary, the objects of two class-flag
// passes, the linker's tables and the summary again in place); and a state file loaded
// into the current level (objects bound, resolved and loaded, the package's actors
// attached, each stage timed).
#include "guest/engine/platform/seconds_clock.h"
#include "guest/engine/object_system/object_table.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x6c300, cast_to_actor2044);
GUEST_EXTERN(0x10ff00, url_get_option);
GUEST_EXTERN(0x110020, url_to_text);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x14080, mem_cache_flush);
GUEST_EXTERN(0x2cbe0, position_saver_construct);
GUEST_EXTERN(0x31900, localize_in_section_b);
GUEST_EXTERN(0x365f0, object_transient_package_get);
GUEST_EXTERN(0x943f0, object216_create);
GUEST_EXTERN(0x98070, script_event_by_text_call);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x172cc0, game_relaunch_with_message);
GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x21f90, wide_string_find);
GUEST_EXTERN(0x239f0, wide_string_concat_text);
GUEST_EXTERN(0x23a80, wide_string_concat);
GUEST_EXTERN(0x26830, wide_string_left);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x23ad0, wide_string_right);
GUEST_EXTERN(0x26880, wide_string_mid);
GUEST_EXTERN(0x2a190, position_saver_write_names);
GUEST_EXTERN(0x2a260, position_saver_write_imports);
GUEST_EXTERN(0x2a480, position_saver_write_exports);
GUEST_EXTERN(0x2acf0, package_summary_serialize);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x31a60, wide_string_serialize);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x96110, save_linker_add_object);

namespace guest {
namespace {
constexpr uint32_t kEmptyText = 0x2298a8;
constexpr uint32_t kSeparatorA = 0x2316e4, kSeparatorB = 0x22fafc;
constexpr uint32_t kConfigGlobal = 0x2c2f00, kConfigSlotText = 5;  // offset 20
constexpr uint32_t kConfigSection = 0x23173c, kConfigKey = 0x249830, kSummaryOnlyValue = 0x22f9a0;
constexpr uint32_t kIteratorFile = 0x229c6c, kIteratorExpression = 0x229c98;

// Engine, level, loader and save linker fields.
constexpr uint32_t kEngineLevel = 104, kLevelLoader = 16, kLoaderFileName = 148;
constexpr uint32_t kLinkerSummary = 44, kLinkerArchive = 164, kLinkerWriter = 212;
constexpr uint32_t kArchiveSlotPosition = 10, kArchiveSlotSeek = 13;  // offsets 40, 52
constexpr uint32_t kWriterSlotError = 19;                                 // offset 76
constexpr uint32_t kClassFlags = 1160, kFirstPassBit = 0x4000, kSecondPassBit = 0x2000;

// Frame of engine_level_package_write below ebp.
constexpr uint32_t kIterator = 0x28, kFileName = 0x20, kPiece = 0x14, kPassFlag = 0x08, kSummaryPosition = 0x04;

uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
uint32_t CountedTextOf(uint32_t string) { return Read32(string + 4) != 0 ? Read32(string) : kEmptyText; }

// The writer check between the steps: true when the linker's writer reports an error.
bool WriterFailed(GuestContext* ctx, uint32_t ret) {
    const uint32_t writer = Read32(ctx->esi + kLinkerWriter);
    if (writer == 0) return false;
    CallThiscall(ctx, ret, VirtualTarget(writer, kWriterSlotError), writer);
    return ctx->eax != 0;
}

// The root-class iterator's start after the class global is known (eax): the assertion
// on a class of 0, then the first object.
void StartIterator(GuestContext* ctx, uint32_t assert_return, uint32_t next_return) {
    const uint32_t it = Local(ctx, kIterator);
    Write32(it, ctx->eax);
    Write32(it + 4, 0xFFFFFFFF);
    if (ctx->eax == 0) CallCdecl(ctx, assert_return, guest_assert_fail, kIteratorExpression, kIteratorFile, 1067u);
    CallThiscall(ctx, next_return, object_iterator_next, it);
}

// One pass over the object table: each object whose class flags masked by `mask` equal
// `want` goes to save_linker_add_object. false when the writer check stopped it.
bool Pass(GuestContext* ctx, uint32_t mask, uint32_t want, uint32_t check_return, uint32_t add_return,
          uint32_t next_return) {
    const uint32_t it = Local(ctx, kIterator);
    while (S32(Read32(it + 4)) < S32(Read32(objects::kTableCount))) {
        if (WriterFailed(ctx, check_return)) return false;
        const uint32_t object = Read32(objects::TableSlot(Read32(it + 4)));
        const uint32_t cls = Read32(object + 36);
        if ((Read32(cls + kClassFlags) & mask) == want) {
            ctx->ecx = ctx->edi;
            PushArgs(ctx, ctx->esi, object, cls, Local(ctx, kPassFlag));
            Call(ctx, add_return, save_linker_add_object);
        }
        CallThiscall(ctx, next_return, object_iterator_next, it);
        YieldCheck(ctx);
    }
    return true;
}
}  // namespace

// this-call on the engine (save linker), ret 4. entry 1: the second pass just after the
// root class's registration call (eax = the class record, its package text still pushed).
static void engine_level_package_write_body(GuestContext* ctx, int entry) {
    uint32_t length = 0;
    if (entry == 1) goto second_pass_registered;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kIterator;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = ctx->ecx;               // E
    ctx->esi = Read32(ctx->ebp + 8);   // X
    if (ctx->esi == 0) goto leave;
    // S = the loader's file name after its last separator.
    ctx->eax = Read32(Read32(ctx->edi + kEngineLevel) + kLevelLoader);
    CallThiscall(ctx, 0x96b0e, wide_string_copy_construct, Local(ctx, kFileName), ctx->eax + kLoaderFileName);
    HostUnwindActionEnter(ctx, 0x12000, Local(ctx, kFileName));
    length = Read32(Local(ctx, kFileName) + 4);
    length = length != 0 ? length - 1 : 0;
    for (ctx->ebx = length - 1; S32(ctx->ebx) >= 0; --ctx->ebx) {
        CallThiscall(ctx, 0x96b4a, wide_string_mid, Local(ctx, kFileName), Local(ctx, kPiece), ctx->ebx, 1u);
        CallCdecl(ctx, 0x96b5e, wcs_compare_nocase, CountedTextOf(Local(ctx, kPiece)), kSeparatorA);
        bool separator = ctx->eax == 0;
        if (!separator) {
            CallCdecl(ctx, 0x96b72, wcs_compare_nocase, CountedTextOf(Local(ctx, kPiece)), kSeparatorB);
            separator = ctx->eax == 0;
        }
        CallThiscall(ctx, 0x96b7e, wide_string_destroy, Local(ctx, kPiece));
        if (separator) {
            length = Read32(Local(ctx, kFileName) + 4);
            length = length != 0 ? length - 1 : 0;
            CallThiscall(ctx, 0x96ba4, wide_string_right, Local(ctx, kFileName), Local(ctx, kPiece),
                         length - ctx->ebx - 1);
            CallThiscall(ctx, 0x96bb2, wide_string_assign, Local(ctx, kFileName), Local(ctx, kPiece));
            CallThiscall(ctx, 0x96bba, wide_string_destroy, Local(ctx, kPiece));
            break;
        }
        YieldCheck(ctx);
    }
    CallCdecl(ctx, 0x96bcc, wide_string_serialize, ctx->esi + kLinkerArchive, Local(ctx, kFileName));
    if (WriterFailed(ctx, 0x96be0)) goto done;
    CallThiscall(ctx, 0x96bf4, VirtualTarget(ctx->esi + kLinkerArchive, kArchiveSlotPosition),
                 ctx->esi + kLinkerArchive);
    Write32(Local(ctx, kSummaryPosition), ctx->eax);
    CallCdecl(ctx, 0x96c08, package_summary_serialize, ctx->esi + kLinkerArchive, ctx->esi + kLinkerSummary);
    if (WriterFailed(ctx, 0x96c1c)) goto done;
    // A configured value may ask for the name and summary alone.
    {
        const uint32_t config = Read32(kConfigGlobal);
        CallThiscall(ctx, 0x96c38, VirtualTarget(config, kConfigSlotText), config, kConfigSection, kConfigKey, 0u);
        ctx->ebx = ctx->eax;
    }
    CallCdecl(ctx, 0x96c44, wcs_length, ctx->ebx);
    if (S32(ctx->eax) >= 1) {
        CallCdecl(ctx, 0x96c56, wcs_compare_nocase, ctx->ebx, kSummaryOnlyValue);
        if (ctx->eax == 0) goto done;
    }
    // First pass: classes with 0x4000; one flag serves both passes.
    ClassGetInline(ctx, kRootClass, 0x96c6f, 0x96c7f);
    StartIterator(ctx, 0x96ca0, 0x96cae);
    Write8(Local(ctx, kPassFlag), 0);
    if (!Pass(ctx, kFirstPassBit, kFirstPassBit, 0x96cd0, 0x96d0a, 0x96d1a)) goto done;
    // Second pass: 0x2000 without 0x4000.
    ctx->eax = Read32(kRootClass.global);
    if (ctx->eax == 0) {
        Push(ctx, kRootClass.package);
        Call(ctx, 0x96da8, kRootClass.registration);
    second_pass_registered:             // 0x96da8: eax = the class record, package text pushed
        ctx->esp += 4;
        Write32(kRootClass.global, ctx->eax);
        Call(ctx, 0x96db7, kRootClass.link);
        ctx->eax = Read32(kRootClass.global);
    }
    StartIterator(ctx, 0x96dd8, 0x96de6);
    if (!Pass(ctx, kFirstPassBit | kSecondPassBit, kSecondPassBit, 0x96e08, 0x96e42, 0x96e52)) goto done;
    // The tables, then the summary again at its place with their counts and positions.
    ctx->ecx = ctx->esi;
    Call(ctx, 0x96e6c, position_saver_write_names);
    if (WriterFailed(ctx, 0x96e80)) goto done;
    ctx->ecx = ctx->esi;
    Call(ctx, 0x96e8c, position_saver_write_exports);
    if (WriterFailed(ctx, 0x96ea0)) goto done;
    ctx->ecx = ctx->esi;
    Call(ctx, 0x96eac, position_saver_write_imports);
    if (WriterFailed(ctx, 0x96ec0)) goto done;
    CallThiscall(ctx, 0x96ed8, VirtualTarget(ctx->esi + kLinkerArchive, kArchiveSlotSeek), ctx->esi + kLinkerArchive,
                 Read32(Local(ctx, kSummaryPosition)));
    if (WriterFailed(ctx, 0x96eec)) goto done;
    CallCdecl(ctx, 0x96f00, package_summary_serialize, ctx->esi + kLinkerArchive, ctx->esi + kLinkerSummary);
    WriterFailed(ctx, 0x96f14);
done:
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x96f24, wide_string_destroy, Local(ctx, kFileName));
leave:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace guest

GUEST_FUNCTION(0x96ad0, engine_level_package_write) { engine_level_package_write_body(ctx, 0); }
GUEST_ENTRY(0x96da8, engine_level_package_write_96da8) { engine_level_package_write_body(ctx, 1); }

namespace guest {
namespace {
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194, kFileManager = 0x2961a4;
constexpr uint32_t kSuffixText = 0x297edc, kCopyFailed = 0x297ed4;
constexpr uint32_t kOptionA = 0x249b00, kOptionB = 0x249ae8, kOptionC = 0x249ad0, kOptionD = 0x249abc;
constexpr uint32_t kDefaultB = 0x2365c8, kSought = 0x2319a4, kReplacement = 0x229fe4, kStateMarker = 0x249a30;
constexpr uint32_t kStatusPackage = 0x29718c;
constexpr uint32_t kEngineSlotResolve = 55;                     // offset 220
constexpr uint32_t kManagerSlotOpen = 0, kManagerSlotExists = 2, kManagerSlotCopy = 4, kManagerSlotPath = 18;
constexpr uint32_t kReaderSlotError = 19, kReaderSlotDelete = 0;
constexpr uint32_t kStatusText = 204, kFailureFlag = 216;
constexpr uint32_t kNameChars = 1024;

// Frame of engine_saved_state_open below ebp.
constexpr uint32_t kOpenLocals = 4200;
constexpr uint32_t kW = 0x800, kP = 0x1000, kC = 0x100C, kD = 0x1018, kT1 = 0x1024, kT2 = 0x1030, kT3 = 0x103C,
                   kT4 = 0x1048, kA = 0x104C, kB = 0x1050, kR = 0x1054, kMark = 0x1058, kT = 0x1064;

uint32_t WcsLength(uint32_t text, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && Read16(text + 2 * n) != 0) ++n;
    return n;
}
uint32_t ManagerCall(GuestContext* ctx, uint32_t ret, uint32_t slot) {
    const uint32_t manager = Read32(kFileManager);
    Call(ctx, ret, VirtualTarget(manager, slot));
    return ctx->eax;
}

// An option's text without enclosing quotes and with each sought text replaced. The
// search after a replacement starts behind it when the replacement holds the sought
// text itself, which would otherwise be found again without end.
void NormaliseOption(GuestContext* ctx, uint32_t s, bool find_by_index, uint32_t base) {
    if (Read32(s + 4) != 0 && Read16(Read32(s)) == 34) {
        CallThiscall(ctx, base, wide_string_mid, s, Local(ctx, kT1), 1u, Read32(s + 4) - 3);
        CallThiscall(ctx, base + 0x10, wide_string_assign, s, Local(ctx, kT1));
        CallThiscall(ctx, base + 0x18, wide_string_destroy, Local(ctx, kT1));
    }
    int32_t i = -1;
    if (find_by_index) {
        CallThiscall(ctx, base + 0x2a, wide_string_find, s, kSought, 0u);
        i = S32(ctx->eax);
    } else {
        CallCdecl(ctx, base + 0x2a, wcs_find_substring, CountedTextOf(s), kSought);
        if (ctx->eax != 0) i = S32((ctx->eax - CountedTextOf(s)) >> 1);
    }
    CallCdecl(ctx, base + 0x34, wcs_find_substring, kReplacement, kSought);
    const bool replacement_holds_sought = ctx->eax != 0;
    const uint32_t replacement_length = WcsLength(kReplacement, 0x10000);
    while (i != -1) {
        CallThiscall(ctx, base + 0x50, wide_string_left, s, Local(ctx, kT1), static_cast<uint32_t>(i));
        CallThiscall(ctx, base + 0x60, wide_string_concat_text, Local(ctx, kT1), Local(ctx, kT2), kReplacement);
        CallThiscall(ctx, base + 0x74, wide_string_mid, s, Local(ctx, kT3), static_cast<uint32_t>(i) + 1, 0x7FFFFFFFu);
        CallThiscall(ctx, base + 0x84, wide_string_concat, Local(ctx, kT2), Local(ctx, kT4), Local(ctx, kT3));
        CallThiscall(ctx, base + 0x90, wide_string_assign, s, Local(ctx, kT4));
        CallThiscall(ctx, base + 0x98, wide_string_destroy, Local(ctx, kT4));
        CallThiscall(ctx, base + 0xa0, wide_string_destroy, Local(ctx, kT3));
        CallThiscall(ctx, base + 0xa8, wide_string_destroy, Local(ctx, kT2));
        CallThiscall(ctx, base + 0xb0, wide_string_destroy, Local(ctx, kT1));
        const uint32_t text = CountedTextOf(s);
        const uint32_t from = replacement_holds_sought ? text + 2 * (static_cast<uint32_t>(i) + replacement_length) : text;
        CallCdecl(ctx, base + 0xc4, wcs_find_substring, from, kSought);
        i = ctx->eax != 0 ? S32((ctx->eax - text) >> 1) : -1;
        YieldCheck(ctx);
    }
}
}  // namespace

// this-call on the engine (travel URL, string receiving the file name), ret 8: eax = the
// open reader, or 0 with the engine's status text and failure flag set.
static void engine_saved_state_open_body(GuestContext* ctx) {
    bool failed = false;
    uint32_t option = 0;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->eax = kOpenLocals;
    Call(ctx, 0x96f6d, crt_chkstk);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;  // the engine
    // Two guards, each with its own name text. Nothing says which of them is the outer one:
    // 0x249880 is taken as the outer, so an error's history lists 0x24984c first.
    HostGuardEnter(ctx, 0x249880);
    Write32(Local(ctx, kA), 0);
    Write32(Local(ctx, kB), 0);
    Write32(Local(ctx, kR), 0);
    Write32(Local(ctx, kMark), 0);
    for (uint32_t w = 0; w < 12; w += 4) {
        Write32(Local(ctx, kC) + w, 0);
        Write32(Local(ctx, kD) + w, 0);
    }
    HostGuardEnter(ctx, 0x24984c);
    Write32(Read32(kErrorDevice) + 4, 1);
    // The URL goes to the log.
    CallThiscall(ctx, 0x96fc4, url_to_text, Read32(ctx->ebp + 8), Local(ctx, kT1), 0u);
    CallCdecl(ctx, 0x96fdc, output_device_logf_event, Read32(kLogDevice), 776u, 0x249b0cu, CountedTextOf(Local(ctx, kT1)));
    CallThiscall(ctx, 0x96fea, wide_string_destroy, Local(ctx, kT1));
    // The four options.
    CallThiscall(ctx, 0x97000, url_get_option, Read32(ctx->ebp + 8), kOptionA, 0u);
    if (ctx->eax != 0) {
        CallCdecl(ctx, 0x9700f, wcs_to_int, ctx->eax);
        Write32(Local(ctx, kA), ctx->eax);
    }
    CallThiscall(ctx, 0x97028, url_get_option, Read32(ctx->ebp + 8), kOptionB, kDefaultB);
    CallCdecl(ctx, 0x97031, wcs_to_int, ctx->eax);
    Write32(Local(ctx, kB), ctx->eax);
    CallThiscall(ctx, 0x9704a, url_get_option, Read32(ctx->ebp + 8), kOptionC, 0u);
    if (ctx->eax != 0) CallThiscall(ctx, 0x97059, wide_string_assign_text, Local(ctx, kC), ctx->eax);
    CallThiscall(ctx, 0x9706e, url_get_option, Read32(ctx->ebp + 8), kOptionD, 0u);
    if (ctx->eax != 0) CallThiscall(ctx, 0x9707d, wide_string_assign_text, Local(ctx, kD), ctx->eax);
    NormaliseOption(ctx, Local(ctx, kC), true, 0x97090);
    NormaliseOption(ctx, Local(ctx, kD), false, 0x97190);
    // The engine resolves the state file's name into W.
    Write16(Local(ctx, kW), 0);
    CallThiscall(ctx, 0x972a4, VirtualTarget(ctx->esi, kEngineSlotResolve), ctx->esi, Read32(Local(ctx, kA)),
                 Read32(Local(ctx, kB)), CountedTextOf(Local(ctx, kD)), Local(ctx, kW), 0u, ctx->esi + kStatusText);
    if (ctx->eax == 0) {
        CallCdecl(ctx, 0x972c0, output_device_logf, Read32(kLogDevice), 0x249a50u, Local(ctx, kW));
        goto failure;
    }
    // A name that does not fit W is a failure, as a name that does not open.
    if (WcsLength(Local(ctx, kW), kNameChars) >= kNameChars) goto failure;
    PushArgs(ctx, Local(ctx, kW), 0x42u, Read32(kErrorDevice));
    ctx->ecx = Read32(kFileManager);
    Write32(Local(ctx, kR), ManagerCall(ctx, 0x972e4, kManagerSlotOpen));
    if (ctx->eax != 0) {
        CallThiscall(ctx, 0x972f4, VirtualTarget(ctx->eax, kReaderSlotError), ctx->eax);
        failed = ctx->eax != 0;
    } else {
        failed = true;
    }
    if (failed) {
        CallCdecl(ctx, 0x97310, output_device_logf, Read32(kLogDevice), 0x249998u, Local(ctx, kW));
        goto failure;
    }
    CallThiscall(ctx, 0x97320, wide_string_assign_text, Read32(ctx->ebp + 12), Local(ctx, kW));
    // T = the companion suffix's path text.
    PushArgs(ctx, Read32(kSuffixText), 2u);
    ctx->ecx = Read32(kFileManager);
    ManagerCall(ctx, 0x97338, kManagerSlotPath);
    CallThiscall(ctx, 0x97343, wide_string_construct_text, Local(ctx, kT), ctx->eax);
    HostUnwindActionEnter(ctx, 0x12000, Local(ctx, kT));
    CallCdecl(ctx, 0x97358, wcs_copy, Local(ctx, kP), Local(ctx, kW));
    CallCdecl(ctx, 0x97368, wcs_find_substring, Local(ctx, kP), kStateMarker);
    if (ctx->eax != 0) {
        ctx->ebx = ctx->eax;
        // The suffix must fit P from the marker on: past P's end it would overwrite the
        // frame's other locals. One that does not fit fails the open.
        option = Read32(kSuffixText);
        if ((ctx->ebx - Local(ctx, kP)) / 2 + WcsLength(option, kNameChars) >= kNameChars) {
            Write32(Local(ctx, kMark), 1);
        } else {
            CallCdecl(ctx, 0x97380, wcs_copy, ctx->ebx, option);
            PushArgs(ctx, Local(ctx, kP));
            ctx->ecx = Read32(kFileManager);
            if (ManagerCall(ctx, 0x97392, kManagerSlotExists) == 0) {
                CallCdecl(ctx, 0x973a6, output_device_logf, Read32(kLogDevice), 0x249958u, Local(ctx, kP));
            } else {
                PushArgs(ctx, CountedTextOf(Local(ctx, kT)), Local(ctx, kP), 1u, 1u, 0u, 0u);
                ctx->ecx = Read32(kFileManager);
                if (ManagerCall(ctx, 0x973c8, kManagerSlotCopy) == 0) {
                    CallCdecl(ctx, 0x973dc, output_device_logf, Read32(kLogDevice), 0x2499e8u, Local(ctx, kP));
                    Write32(Local(ctx, kMark), 1);
                    Write32(kCopyFailed, 0xFFFFFFFF);
                }
            }
        }
    }
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x97400, wide_string_destroy, Local(ctx, kT));
    if (Read32(Local(ctx, kMark)) != 0) goto failure;
    CallCdecl(ctx, 0x97418, output_device_logf_event, Read32(kLogDevice), 776u, 0x249890u);
    ctx->eax = Read32(Local(ctx, kR));
    goto finish;
failure:
    CallCdecl(ctx, 0x97430, output_device_logf_event, Read32(kLogDevice), 760u, 0x24991cu);
    Write32(ctx->esi + kFailureFlag, 1);
    CallThiscall(ctx, 0x97448, wide_string_assign_text, ctx->esi + kStatusText, kEmptyText);
    if (Read32(Local(ctx, kB)) != 0) {
        CallCdecl(ctx, 0x97460, localize_in_section_a, 0x24990cu, kStatusPackage, 0u);
        CallCdecl(ctx, 0x97474, wide_string_printf, Local(ctx, kT1), ctx->eax, CountedTextOf(Local(ctx, kC)));
        CallThiscall(ctx, 0x97482, wide_string_assign, ctx->esi + kStatusText, Local(ctx, kT1));
        CallThiscall(ctx, 0x9748a, wide_string_destroy, Local(ctx, kT1));
    }
    CallCdecl(ctx, 0x974a0, localize_in_section_a, 0x2498f8u, kStatusPackage, 0u);
    CallThiscall(ctx, 0x974b4, wide_string_concat_text, ctx->esi + kStatusText, Local(ctx, kT1), ctx->eax);
    CallThiscall(ctx, 0x974c2, wide_string_assign, ctx->esi + kStatusText, Local(ctx, kT1));
    CallThiscall(ctx, 0x974ca, wide_string_destroy, Local(ctx, kT1));
    CallCdecl(ctx, 0x974e4, output_device_logf_event, Read32(kLogDevice), 760u, 0x2498d0u,
              CountedTextOf(ctx->esi + kStatusText));
    if (Read32(Local(ctx, kR)) != 0) {
        const uint32_t reader = Read32(Local(ctx, kR));
        CallThiscall(ctx, 0x974fa, VirtualTarget(reader, kReaderSlotDelete), reader, 1u);
    }
    CallCdecl(ctx, 0x9750c, game_relaunch_with_message, ctx->esi, CountedTextOf(ctx->esi + kStatusText));
    ctx->eax = 0;
finish:
    ctx->ebx = ctx->eax;
    Write32(Read32(kErrorDevice) + 4, 0);
    HostGuardLeave(ctx);
    CallThiscall(ctx, 0x97530, wide_string_destroy, Local(ctx, kD));
    CallThiscall(ctx, 0x97538, wide_string_destroy, Local(ctx, kC));
    HostGuardLeave(ctx);
    ctx->eax = ctx->ebx;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, 8);
}
}  // namespace guest

GUEST_FUNCTION(0x96f60, engine_saved_state_open) { engine_saved_state_open_body(ctx); }
GUEST_UNTRANSLATED_ENTRY(0x9773e, engine_saved_state_open_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x9774f, engine_saved_state_open_unwind_funclet);
GUEST_UNTRANSLATED_ENTRY(0x97756, engine_saved_state_open_rethrow_funclet_97756);
GUEST_UNTRANSLATED_ENTRY(0x9776a, engine_saved_state_open_unwind_funclet_9776a);

namespace guest {
namespace {
constexpr ClassRef kActor2044{0x448ba4, 0xb6a50, 0xb68b0, 0x4ffc0, 0x230498};
constexpr uint32_t kNoticeObject = 0x2c2efc, kMemoryCache = 0x3855d0;
constexpr uint32_t kFurtherMarker = 0x249e58, kFurtherFormat = 0x249e2c;
constexpr uint32_t kEngineSlotBegin = 53, kEngineSlotDone = 56;  // offsets 212, 224
constexpr uint32_t kNoticeSlotBegin = 2, kNoticeSlotEnd = 3;     // offsets 8, 12
constexpr uint32_t kLevelSlotPrepare = 39;                       // offset 156
constexpr uint32_t kProducerSlot = 51;                           // offset 204
constexpr uint32_t kConfigSlotBool = 0;
constexpr uint32_t kLinkerSlotDelete = 3;                        // offset 12
constexpr uint32_t kWriterSlotFinishA = 17, kWriterSlotFinishB = 18;  // offsets 68, 72
constexpr uint32_t kWorldSaving = 1664;

// Frame of engine_saved_state_write below ebp.
constexpr uint32_t kWriteLocals = 6172;
constexpr uint32_t kWW = 0x800, kWP = 0x1000, kWQ = 0x1800, kWT = 0x180C, kWE1 = 0x1818, kWFlag = 0x181C;
// Kept in registers: esi = E, edi = the marker's place in P (0 = none), ebx = the linker X.
uint32_t LevelOf(GuestContext* ctx) { return Read32(ctx->esi + kEngineLevel); }
}  // namespace

// this-call on the engine (n, m, text), ret 12. entry 1 (0x98186): the notice object's
// begin call, its three arguments pushed and ecx = the object; entry 2 (0x983ac): the
// package save at the creation of O; entry 3 (0x984be): the last step.
static void engine_saved_state_write_body(GuestContext* ctx, int entry) {
    uint32_t notice = 0, config = 0;
    bool failed = false;
    if (entry == 1) goto notice_begin;
    if (entry == 2) goto create_package_object;
    if (entry == 3) goto last_step;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->eax = kWriteLocals;
    Call(ctx, 0x9812d, crt_chkstk);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x249cc0);
    Write32(Read32(kErrorDevice) + 4, 1);
    CallThiscall(ctx, 0x98150, checked_member_cast, LevelOf(ctx));
    Write8(ctx->eax + kWorldSaving, 2);
    CallThiscall(ctx, 0x98162, VirtualTarget(ctx->esi, kEngineSlotBegin), ctx->esi);
    CallCdecl(ctx, 0x98176, localize_in_section_b, 0x235f4cu, kStatusPackage, 0u);
    PushArgs(ctx, ctx->eax, 1u, 0u);
    ctx->ecx = Read32(kNoticeObject);
notice_begin:  // 0x98186
    notice = ctx->ecx;
    Call(ctx, 0x9818c, VirtualTarget(notice, kNoticeSlotBegin));
    ctx->ebx = 0;  // no linker yet
    CallThiscall(ctx, 0x9819c, VirtualTarget(LevelOf(ctx), kLevelSlotPrepare), LevelOf(ctx), 1u);
    // The state file's name.
    CallThiscall(ctx, 0x981c0, VirtualTarget(ctx->esi, kEngineSlotResolve), ctx->esi, Read32(ctx->ebp + 8),
                 Read32(ctx->ebp + 12), Read32(ctx->ebp + 16), Local(ctx, kWW), 1u, ctx->esi + kStatusText);
    if (ctx->eax == 0) {
        CallCdecl(ctx, 0x981d4, output_device_logf, Read32(kLogDevice), 0x249e74u);
        goto failure_notice;
    }
    // A name that does not fit W is a failure as well.
    if (WcsLength(Local(ctx, kWW), kNameChars) >= kNameChars) goto failure_notice;
    CallCdecl(ctx, 0x981e8, wcs_copy, Local(ctx, kWP), Local(ctx, kWW));
    CallCdecl(ctx, 0x981f8, wcs_find_substring, Local(ctx, kWP), kStateMarker);
    ctx->edi = ctx->eax;
    if (ctx->edi == 0) {
        CallCdecl(ctx, 0x9820c, output_device_logf, Read32(kLogDevice), 0x249d78u, Local(ctx, kWW));
    } else {
        // The first further file: copied from the level's map file, or made by the producer.
        // A marker text running past P's end would overwrite the frame's other locals: one
        // that does not fit fails, as a name too long for W does.
        if ((ctx->edi - Local(ctx, kWP)) / 2 + WcsLength(kFurtherMarker, kNameChars) >= kNameChars) goto failure_notice;
        CallCdecl(ctx, 0x98220, wcs_copy, ctx->edi, kFurtherMarker);
        Write32(Local(ctx, kWFlag), 0);
        config = Read32(kConfigGlobal);
        CallThiscall(ctx, 0x98240, VirtualTarget(config, kConfigSlotBool), config, kConfigSection, kConfigKey,
                     Local(ctx, kWFlag), 0u);
        if (Read32(Local(ctx, kWFlag)) != 0) {
            const uint32_t level = LevelOf(ctx);
            const uint32_t map = Read32(level + 92) != 0 ? Read32(level + 88) : kEmptyText;
            CallCdecl(ctx, 0x98270, wcs_format_1024, Local(ctx, kWQ), kFurtherFormat, map);
            // The formatter stays within Q's 1,024 characters but leaves a text that fills them
            // without its terminator: such a name fails, as one too long for W does.
            if (WcsLength(Local(ctx, kWQ), kNameChars) >= kNameChars) goto failure_notice;
            PushArgs(ctx, Local(ctx, kWP), Local(ctx, kWQ), 1u, 0u, 0u, 0u);
            ctx->ecx = Read32(kFileManager);
            ManagerCall(ctx, 0x98290, kManagerSlotCopy);
        } else {
            const uint32_t producer = Read32(ctx->esi + 76);
            CallThiscall(ctx, 0x982a8, VirtualTarget(producer, kProducerSlot), producer, Local(ctx, kWP));
            if (ctx->eax == 0) {
                CallCdecl(ctx, 0x982bc, output_device_logf, Read32(kLogDevice), 0x249dfcu);
                goto failure_notice;
            }
        }
    }
    // T = the companion suffix's path text; the companion copy when W has the marker.
    PushArgs(ctx, Read32(kSuffixText), 2u);
    ctx->ecx = Read32(kFileManager);
    ManagerCall(ctx, 0x982d8, kManagerSlotPath);
    CallThiscall(ctx, 0x982e3, wide_string_construct_text, Local(ctx, kWT), ctx->eax);
    HostUnwindActionEnter(ctx, 0x12000, Local(ctx, kWT));
    if (ctx->edi != 0) {
        // The companion suffix must fit P from the marker on, as the further marker did.
        if ((ctx->edi - Local(ctx, kWP)) / 2 + WcsLength(Read32(kSuffixText), kNameChars) >= kNameChars) {
            failed = true;
        } else {
            CallCdecl(ctx, 0x98300, wcs_copy, ctx->edi, Read32(kSuffixText));
            PushArgs(ctx, CountedTextOf(Local(ctx, kWT)));
            ctx->ecx = Read32(kFileManager);
            if (ManagerCall(ctx, 0x98312, kManagerSlotExists) != 0) {
                PushArgs(ctx, Local(ctx, kWP), CountedTextOf(Local(ctx, kWT)), 1u, 1u, 0u, 0u);
                ctx->ecx = Read32(kFileManager);
                if (ManagerCall(ctx, 0x98338, kManagerSlotCopy) == 0) {
                    CallCdecl(ctx, 0x9834c, output_device_logf, Read32(kLogDevice), 0x249d28u, Local(ctx, kWP));
                    Write32(kCopyFailed, 0xFFFFFFFF);
                    failed = true;
                }
            }
        }
    }
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x98370, wide_string_destroy, Local(ctx, kWT));
    if (failed) goto failure_notice;
create_package_object:  // 0x983ac
    Call(ctx, 0x983b1, object_transient_package_get);
    CallCdecl(ctx, 0x983c0, object216_create, 216u, ctx->eax, 0u, 0u);
    if (ctx->eax == 0) goto report;
    CallThiscall(ctx, 0x983dc, position_saver_construct, ctx->eax, Read32(LevelOf(ctx) + 24), Local(ctx, kWW), 0u);
    ctx->ebx = ctx->eax;
    if (ctx->ebx == 0) goto report;
    if (Read32(ctx->ebx + kLinkerWriter) != 0) {
        CallThiscall(ctx, 0x983fc, engine_level_package_write, ctx->esi, ctx->ebx);
        const uint32_t writer = Read32(ctx->ebx + kLinkerWriter);
        if (Read32(ctx->ebx + 208) != 0 || Read32(writer + 44) != 0) {
            CallCdecl(ctx, 0x9841c, output_device_logf, Read32(kLogDevice), 0x249cecu);
            goto failure_notice;
        }
        CallThiscall(ctx, 0x98428, VirtualTarget(writer, kWriterSlotFinishA), writer);
        CallThiscall(ctx, 0x98432, VirtualTarget(writer, kWriterSlotFinishB), writer);
    }
    if (Read32(ctx->ebx + 208) == 0 && Read32(ctx->ebx + kLinkerWriter) != 0 &&
        Read32(Read32(ctx->ebx + kLinkerWriter) + 44) == 0)
        goto delete_linker;
failure_notice:
    Write32(kCopyFailed, 0xFFFFFFFF);
    CallThiscall(ctx, 0x98450, wide_string_construct_text, Local(ctx, kWE1), kEmptyText);
    {
        const uint32_t viewport = Read32(Read32(Read32(ctx->esi + 64) + 44));
        CallThiscall(ctx, 0x98468, script_event_by_text_call, Read32(viewport + 52), Local(ctx, kWE1), 1u);
    }
    CallThiscall(ctx, 0x98470, wide_string_destroy, Local(ctx, kWE1));
delete_linker:
    if (ctx->ebx != 0) CallThiscall(ctx, 0x98480, VirtualTarget(ctx->ebx, kLinkerSlotDelete), ctx->ebx, 1u);
report:
    CallThiscall(ctx, 0x9849c, VirtualTarget(ctx->esi, kEngineSlotDone), ctx->esi, Read32(ctx->ebp + 8),
                 Read32(ctx->ebp + 12), Read32(ctx->ebp + 16), Local(ctx, kWW));
    // actor2044s of the level lose their three values.
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(LevelOf(ctx) + 44)); ++ctx->edi) {
        const uint32_t actor = Read32(Read32(LevelOf(ctx) + 40) + 4 * ctx->edi);
        if (actor != 0) {
            ClassGetInline(ctx, kActor2044, 0x984b0, 0x984b8);
            if (ClassChainHolds(ctx, Read32(actor + 36), ctx->eax)) {
                CallCdecl(ctx, 0x984d8, cast_to_actor2044, actor);
                const uint32_t minus_one = 0xBF800000;  // -1.0f, stored as an immediate
                Write32(ctx->eax + 1780, minus_one);
                Write32(ctx->eax + 1784, minus_one);
                Write32(ctx->eax + 1788, minus_one);
            }
        }
        YieldCheck(ctx);
    }
last_step:  // 0x984be
    notice = Read32(kNoticeObject);
    CallThiscall(ctx, 0x984f4, VirtualTarget(notice, kNoticeSlotEnd), notice);
    CallThiscall(ctx, 0x98500, checked_member_cast, LevelOf(ctx));
    Write8(ctx->eax + kWorldSaving, 0);
    CallThiscall(ctx, 0x9851c, mem_cache_flush, kMemoryCache, 0u, 0u, 0xFFFFFFFFu, 0u);
    Write32(Read32(kErrorDevice) + 4, 0);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, 12);
}
}  // namespace guest

GUEST_FUNCTION(0x98120, engine_saved_state_write) { engine_saved_state_write_body(ctx, 0); }
GUEST_ENTRY(0x98186, engine_saved_state_write_98186) { engine_saved_state_write_body(ctx, 1); }
GUEST_ENTRY(0x983ac, engine_saved_state_write_983ac) { engine_saved_state_write_body(ctx, 2); }
GUEST_ENTRY(0x984be, engine_saved_state_write_984be) { engine_saved_state_write_body(ctx, 3); }
GUEST_UNTRANSLATED_ENTRY(0x985c9, engine_saved_state_write_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x985dd, engine_saved_state_write_unwind_funclet);

GUEST_EXTERN(0x27420, time_seconds);
GUEST_EXTERN(0x4b100, tick_seconds);
GUEST_EXTERN(0x327c0, wide_string_array_assign);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x2d2d0, object_construct_size2304);
GUEST_EXTERN(0x2a670, position_loader_find_reference_entry);
GUEST_EXTERN(0x2a7c0, position_loader_find_definition_entry);
GUEST_EXTERN(0x2b5e0, position_loader_resolve_entry);
GUEST_EXTERN(0x28b60, linker_entry_load);
GUEST_EXTERN(0x56be0, cast_to_actor_base);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr ClassRef kLoaderClass{0x2fa0bc, 0x2da90, 0x27bb0, 0, 0x229908};
constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0x4ff90, 0x230498};
constexpr uint32_t kRecorderGlobal = 0x2c2f04, kRefSerialiser = 0x95080, kRefDestructor = 0x4b140;
constexpr uint32_t kEngineSlotLoaded = 56;                      // offset 224
constexpr uint32_t kLevelSlotRemoveActor = 38, kObjectSlotRemove = 9, kLoaderSlotDelete = 3;  // 152, 36, 12
constexpr uint32_t kLevelUrl = 60, kLevelActors = 40;
constexpr uint32_t kLoaderError = 208, kImports = 216, kImportCount = 220, kExports = 228, kExportCount = 232;
constexpr uint32_t kEntrySize = 60, kEntryName = 16, kEntryObject = 40;
constexpr uint32_t kRemovedWhenMissing = 0x2000;

// Frame of engine_saved_state_load below ebp (a guard frame of 0x94 bytes of locals).
constexpr uint32_t kLoadLocals = 0x94;
constexpr uint32_t kLE = 20, kLT0 = 156, kLT1 = 44, kLA = 120, kLB = 104, kLC = 76, kLD = 60, kLResult = 61,
                   kLLoader = 92, kLObjects = 32, kLActors = 100;
// The four temporaries of a replacement pass: the tail, the head, head + replacement, all.
constexpr uint32_t kLTail = 116, kLHead = 88, kLJoined = 48, kLWhole = 36;

void StoreF64(uint32_t address, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    Write64(address, bits);
}
double LoadF64(uint32_t address) {
    const uint64_t bits = Read64(address);
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}
// A log line of event 776 with a duration in seconds passed as a double.
void LogSeconds(GuestContext* ctx, uint32_t ret, uint32_t format, double seconds) {
    uint64_t bits;
    std::memcpy(&bits, &seconds, 8);
    CallCdecl(ctx, ret, output_device_logf_event, Read32(kLogDevice), 776u, format, static_cast<uint32_t>(bits),
              static_cast<uint32_t>(bits >> 32));
}
// The clock as the routine reads it in line: the cycle counter when timing is on.
double Now(GuestContext* ctx, uint32_t ret) { return seconds_clock::NowSeconds(ctx, ret, tick_seconds); }

// Does the text hold the sought text? (host-side, bounded like WcsLength)
bool TextHolds(uint32_t text, uint32_t sought) {
    const uint32_t n = WcsLength(text, 0x10000), m = WcsLength(sought, 0x10000);
    for (uint32_t at = 0; at + m <= n; ++at) {
        uint32_t k = 0;
        while (k < m && Read16(text + 2 * (at + k)) == Read16(sought + 2 * k)) ++k;
        if (k == m) return true;
    }
    return false;
}

// An option's enclosing quotes dropped (the first and the last character).
void StripQuotes(GuestContext* ctx, uint32_t s, uint32_t base) {
    if (Read32(s + 4) == 0 || Read16(Read32(s)) != 34) return;
    CallThiscall(ctx, base, wide_string_mid, s, Local(ctx, kLTail), 1u, Read32(s + 4) - 3);
    CallThiscall(ctx, base + 0x10, wide_string_assign, s, Local(ctx, kLTail));
    CallThiscall(ctx, base + 0x18, wide_string_destroy, Local(ctx, kLTail));
}

// One pass of the replacement loop on s at index edi, from `stage` (0: its start, 1: after
// the tail's mid call, 2: after the head's left call); edi = the next index or -1. The
// tail is built first, as the concatenation's right operand. The search after a
// replacement starts behind it when the replacement holds the sought text itself, which
// would otherwise be found again without end.
void ReplaceStep(GuestContext* ctx, uint32_t s, uint32_t mid_return, int stage) {
    uint32_t text = 0;
    if (stage < 1)
        CallThiscall(ctx, mid_return, wide_string_mid, s, Local(ctx, kLTail), ctx->edi + 1, 0x7FFFFFFFu);
    if (stage < 2) CallThiscall(ctx, mid_return + 0x11, wide_string_left, s, Local(ctx, kLHead), ctx->edi);
    CallThiscall(ctx, mid_return + 0x22, wide_string_concat_text, Local(ctx, kLHead), Local(ctx, kLJoined), kReplacement);
    CallThiscall(ctx, mid_return + 0x32, wide_string_concat, Local(ctx, kLJoined), Local(ctx, kLWhole), Local(ctx, kLTail));
    CallThiscall(ctx, mid_return + 0x3e, wide_string_assign, s, Local(ctx, kLWhole));
    CallThiscall(ctx, mid_return + 0x46, wide_string_destroy, Local(ctx, kLWhole));
    CallThiscall(ctx, mid_return + 0x4e, wide_string_destroy, Local(ctx, kLJoined));
    CallThiscall(ctx, mid_return + 0x56, wide_string_destroy, Local(ctx, kLHead));
    CallThiscall(ctx, mid_return + 0x5e, wide_string_destroy, Local(ctx, kLTail));
    text = CountedTextOf(s);
    const uint32_t from = TextHolds(kReplacement, kSought)
                              ? text + 2 * (ctx->edi + WcsLength(kReplacement, 0x10000))
                              : text;
    CallCdecl(ctx, mid_return + 0x76, wcs_find_substring, from, kSought);
    ctx->edi = ctx->eax != 0 ? static_cast<uint32_t>(S32(ctx->eax - text) / 2) : 0xFFFFFFFF;
}

// The URL's value of an option key (eax), or the default text given when it is absent.
void ReadOption(GuestContext* ctx, uint32_t ret, uint32_t key, uint32_t default_text) {
    CallThiscall(ctx, ret, url_get_option, Read32(ctx->ebp + 8), key, default_text);
}

// The object iterator {class, index} at `it` started on the class in eax.
void StartLoadIterator(GuestContext* ctx, uint32_t it, uint32_t assert_return, uint32_t next_return) {
    Write32(it, ctx->eax);
    Write32(it + 4, 0xFFFFFFFF);
    if (ctx->eax == 0) CallCdecl(ctx, assert_return, guest_assert_fail, kIteratorExpression, kIteratorFile, 1067u);
    CallThiscall(ctx, next_return, object_iterator_next, it);
}
uint32_t LoaderEntry(uint32_t loader, uint32_t table, uint32_t index) {
    return Read32(loader + table) + kEntrySize * index;
}
}  // namespace

// this-call on the engine (URL, open reader or 0, file name), ret 12: al = 1 when the
// state was loaded. entry 1 (0x98bb2) and 2 (0x98bc3): D's replacement loop right after
// its mid and its left call (edi = the index, the temporaries built so far in the frame);
// entry 3 (0x98e7c): two byte additions at eax, then the binding loop's test (frame only).
static void engine_saved_state_load_body(GuestContext* ctx, int entry) {
    uint32_t loader = 0, index = 0, level = 0, world = 0;
    double t1 = 0;
    if (entry == 1) {
        ReplaceStep(ctx, Local(ctx, kLD), 0x98bb2, 1);
        goto d_loop;
    }
    if (entry == 2) {
        ReplaceStep(ctx, Local(ctx, kLD), 0x98bb2, 2);
        goto d_loop;
    }
    if (entry == 3) {
        for (int i = 0; i < 2; ++i) Write8(ctx->eax, static_cast<uint8_t>(Read8(ctx->eax) + Lo8(ctx->eax)));
        goto binding_test;
    }
    GuardFrameEnter(ctx, 0x1a0260, kLoadLocals);
    Write32(Local(ctx, kLE), ctx->ecx);
    Call(ctx, 0x98889, time_seconds);
    StoreF64(Local(ctx, kLT0), FpuPop(ctx));
    Write8(Local(ctx, kLResult), 1);
    Write32(Local(ctx, kLA), 0);
    Write32(Local(ctx, kLB), 0);
    for (uint32_t w = 0; w < 12; w += 4) Write32(Local(ctx, kLC) + w, 0);
    SetTryState(ctx, 0);
    for (uint32_t w = 0; w < 12; w += 4) Write32(Local(ctx, kLD) + w, 0);
    SetTryState(ctx, 1);
    Write32(Read32(kErrorDevice) + 4, 1);
    // The URL goes to the log.
    CallThiscall(ctx, 0x988e8, url_to_text, Read32(ctx->ebp + 8), Local(ctx, kLWhole), 0u);
    CallCdecl(ctx, 0x98902, output_device_logf_event, Read32(kLogDevice), 776u, 0x24a190u,
              CountedTextOf(Local(ctx, kLWhole)));
    CallThiscall(ctx, 0x98910, wide_string_destroy, Local(ctx, kLWhole));
    // The four options; C and D normalised.
    ReadOption(ctx, 0x9893c, kOptionA, 0);
    if (ctx->eax != 0) {
        CallCdecl(ctx, 0x98948, wcs_to_int, ctx->eax);
        Write32(Local(ctx, kLA), ctx->eax);
    }
    ReadOption(ctx, 0x9895c, kOptionB, kDefaultB);
    CallCdecl(ctx, 0x98965, wcs_to_int, ctx->eax);
    Write32(Local(ctx, kLB), ctx->eax);
    ReadOption(ctx, 0x9897c, kOptionC, 0);
    if (ctx->eax != 0) CallThiscall(ctx, 0x9898b, wide_string_assign_text, Local(ctx, kLC), ctx->eax);
    ReadOption(ctx, 0x989a4, kOptionD, 0);
    if (ctx->eax != 0) CallThiscall(ctx, 0x989b3, wide_string_assign_text, Local(ctx, kLD), ctx->eax);
    StripQuotes(ctx, Local(ctx, kLC), 0x989e0);
    CallThiscall(ctx, 0x98a0a, wide_string_find, Local(ctx, kLC), kSought, 0u);
    ctx->edi = ctx->eax;
    while (ctx->edi != 0xFFFFFFFF) {
        ReplaceStep(ctx, Local(ctx, kLC), 0x98a30, 0);
        YieldCheck(ctx);
    }
    StripQuotes(ctx, Local(ctx, kLD), 0x98b00);
    CallCdecl(ctx, 0x98b2a, wcs_find_substring, CountedTextOf(Local(ctx, kLD)), kSought);
    ctx->edi = ctx->eax != 0 ? static_cast<uint32_t>(S32(ctx->eax - CountedTextOf(Local(ctx, kLD))) / 2) : 0xFFFFFFFF;
d_loop:
    while (ctx->edi != 0xFFFFFFFF) {
        ReplaceStep(ctx, Local(ctx, kLD), 0x98bb2, 0);
        YieldCheck(ctx);
    }
    // The level's URL takes U's members.
    level = Read32(Read32(Local(ctx, kLE)) + kEngineLevel);
    ctx->esi = Read32(ctx->ebp + 8);
    ctx->edi = level + kLevelUrl;
    CallThiscall(ctx, 0x98c4a, wide_string_assign, ctx->edi, ctx->esi);
    CallThiscall(ctx, 0x98c57, wide_string_assign, ctx->edi + 12, ctx->esi + 12);
    Write32(ctx->edi + 24, Read32(ctx->esi + 24));
    CallThiscall(ctx, 0x98c6a, wide_string_assign, ctx->edi + 28, ctx->esi + 28);
    CallThiscall(ctx, 0x98c77, wide_string_array_assign, ctx->edi + 40, ctx->esi + 40);
    CallThiscall(ctx, 0x98c84, wide_string_assign, ctx->edi + 52, ctx->esi + 52);
    Write32(ctx->edi + 64, Read32(ctx->esi + 64));
    // The state loader over the file (or the reader given).
    ClassGetInline(ctx, kLoaderClass, 0x98c9c, 0x98ca8);
    ctx->ebx = ctx->eax;
    Call(ctx, 0x98cc2, object_transient_package_get);
    CallCdecl(ctx, 0x98cc9, object_allocate, ctx->ebx, ctx->eax, 0u, 0u, 0u, Read32(kErrorDevice), 0u);
    ctx->esi = 0;
    if (ctx->eax != 0) {
        level = Read32(Read32(Local(ctx, kLE)) + kEngineLevel);
        CallThiscall(ctx, 0x98cf0, object_construct_size2304, ctx->eax, Read32(level + 24),
                     CountedTextOf(Read32(ctx->ebp + 16)), level, Read32(ctx->ebp + 12));
        ctx->esi = ctx->eax;
    }
    Write32(Local(ctx, kLLoader), ctx->esi);
    // A loader built without a reader has read nothing and reports no error: an empty
    // export table is taken as that failure.
    if (ctx->esi == 0 || Read32(ctx->esi + kLoaderError) != 0 || Read32(ctx->esi + kExportCount) == 0) goto failure;
    // Binding: every object to its import and export entry; objects of flagged classes that
    // the file does not hold are removed.
    CallCdecl(ctx, 0x98d14, output_device_logf_event, Read32(kLogDevice), 776u, 0x24a140u);
    SetTryState(ctx, 25);
    StoreF64(Local(ctx, kLT1), Now(ctx, 0x98d2a));
    ClassGetInline(ctx, kRootClass, 0x98d5c, 0x98d68);
    StartLoadIterator(ctx, Local(ctx, kLObjects), 0x98d8a, 0x98d96);
binding_test:  // 0x98e80
    while (S32(Read32(Local(ctx, kLObjects) + 4)) < S32(Read32(objects::kTableCount)) &&
           Read32(Read32(Local(ctx, kLLoader)) + kLoaderError) == 0) {
        ctx->esi = Read32(Local(ctx, kLLoader));
        ctx->ebx = Read32(objects::TableSlot(Read32(Local(ctx, kLObjects) + 4)));
        if (ctx->ebx != 0) {
            CallThiscall(ctx, 0x98dbc, position_loader_find_reference_entry, ctx->esi, ctx->ebx);
            ctx->edi = ctx->eax;
            CallThiscall(ctx, 0x98dc8, position_loader_find_definition_entry, ctx->esi, ctx->ebx);
            index = ctx->eax;
            if (ctx->edi != 0xFFFFFFFF) Write32(LoaderEntry(ctx->esi, kImports, ctx->edi) + kEntryObject, ctx->ebx);
            if ((Read32(Read32(ctx->ebx + 36) + kClassFlags) & kRemovedWhenMissing) != 0) {
                if (index == 0xFFFFFFFF) {
                    ClassGetInline(ctx, kActorBase, 0x98dfa, 0x98e06);
                    if (ClassChainHolds(ctx, Read32(ctx->ebx + 36), ctx->eax)) {
                        CallCdecl(ctx, 0x98e24, cast_to_actor_base, ctx->ebx);
                        level = Read32(Read32(Local(ctx, kLE)) + kEngineLevel);
                        CallThiscall(ctx, 0x98e38, VirtualTarget(level, kLevelSlotRemoveActor), level, ctx->eax, 1u);
                    } else {
                        CallThiscall(ctx, 0x98e46, VirtualTarget(ctx->ebx, kObjectSlotRemove), ctx->ebx);
                    }
                } else {
                    Write32(LoaderEntry(ctx->esi, kExports, index) + kEntryObject, ctx->ebx);
                }
            }
        }
        CallThiscall(ctx, 0x98e78, object_iterator_next, Local(ctx, kLObjects));
        YieldCheck(ctx);
    }
    ctx->esi = Read32(Local(ctx, kLLoader));
    t1 = Now(ctx, 0x98e9a);
    LogSeconds(ctx, 0x98eb8, 0x24a10c, t1 - LoadF64(Local(ctx, kLT1)));
    SetTryState(ctx, 2);
    // Imports, then exports, resolved.
    StoreF64(Local(ctx, kLT1), Now(ctx, 0x98ee6));
    CallCdecl(ctx, 0x98f1a, output_device_logf_event, Read32(kLogDevice), 776u, 0x24a0e4u);
    if (Read32(ctx->esi + kLoaderError) == 0) {
        SetTryState(ctx, 27);
        for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kImportCount)); ++ctx->edi) {
            CallThiscall(ctx, 0x98f3a, position_loader_resolve_entry, ctx->esi, ctx->edi, 0u);
            YieldCheck(ctx);
        }
    }
    CallCdecl(ctx, 0x98f58, output_device_logf_event, Read32(kLogDevice), 776u, 0x24a0a4u);
    SetTryState(ctx, 2);
    if (Read32(ctx->esi + kLoaderError) == 0) {
        SetTryState(ctx, 29);
        for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kExportCount)); ++ctx->edi) {
            CallThiscall(ctx, 0x98f7a, position_loader_resolve_entry, ctx->esi, ctx->edi, 1u);
            YieldCheck(ctx);
        }
    }
    SetTryState(ctx, 2);
    t1 = Now(ctx, 0x98f9c);
    LogSeconds(ctx, 0x98fca, 0x24a054, t1 - LoadF64(Local(ctx, kLT1)));
    StoreF64(Local(ctx, kLT1), Now(ctx, 0x98fde));
    // Each export's data into its object; an export without one is only logged.
    if (Read32(ctx->esi + kLoaderError) == 0) {
        SetTryState(ctx, 31);
        for (ctx->edi = 0;
             S32(ctx->edi) < S32(Read32(ctx->esi + kExportCount)) && Read32(ctx->esi + kLoaderError) == 0; ++ctx->edi) {
            const uint32_t export_entry = LoaderEntry(ctx->esi, kExports, ctx->edi);
            if (Read32(export_entry + kEntryObject) == 0) {
                CallCdecl(ctx, 0x99042, output_device_logf_event, Read32(kLogDevice), 776u, 0x24a008u,
                          Read32(export_entry + kEntryName), Read32(export_entry + kEntryName + 4),
                          Read32(export_entry + kEntryName + 8));
            } else {
                CallThiscall(ctx, 0x99052, linker_entry_load, ctx->esi, ctx->edi);
            }
            YieldCheck(ctx);
        }
    }
    SetTryState(ctx, 2);
    t1 = Now(ctx, 0x9907e);
    LogSeconds(ctx, 0x990ac, 0x249fa8, t1 - LoadF64(Local(ctx, kLT1)));
    // The actors of the level's package join the level; each gets the world actor's word.
    if (Read32(ctx->esi + kLoaderError) == 0) {
        SetTryState(ctx, 33);
        ClassGetInline(ctx, kActorBase, 0x990f2, 0x990fe);
        StartLoadIterator(ctx, Local(ctx, kLActors), 0x99188, 0x99194);
        while (S32(Read32(Local(ctx, kLActors) + 4)) < S32(Read32(objects::kTableCount))) {
            ctx->ebx = Read32(objects::TableSlot(Read32(Local(ctx, kLActors) + 4)));
            if (ctx->ebx != 0) {
                level = Read32(Read32(Local(ctx, kLE)) + kEngineLevel);
                if (Read32(ctx->ebx + 24) == Read32(level + 24)) {
                    Write32(ctx->ebx + 508, level);
                    const uint32_t array = level + kLevelActors;
                    bool held = false;
                    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(array + 4)); ++ctx->edi) {
                        if (Read32(Read32(array) + 4 * ctx->edi) == ctx->ebx) {
                            held = true;
                            break;
                        }
                        YieldCheck(ctx);
                    }
                    if (!held) {
                        ctx->edi = Read32(array + 4);  // the new index
                        Write32(array + 4, ctx->edi + 1);
                        if (S32(ctx->edi + 1) > S32(Read32(array + 8))) {
                            Write32(array + 8, DynArrayGrownMax(ctx->edi + 1));
                            CallThiscall(ctx, 0x991c6, dyn_array_realloc, array, 4u);
                        }
                        const uint32_t recorder = Read32(kRecorderGlobal);
                        if (recorder != 0)
                            CallThiscall(ctx, 0x991fa, VirtualTarget(recorder, 1), recorder, Read32(array + 12), array,
                                         ctx->edi, 1u, 1u, 4u, kRefSerialiser, kRefDestructor);
                        Write32(Read32(array) + 4 * ctx->edi, ctx->ebx);
                    }
                }
                if (Read32(ctx->ebx + 616) == 0) {
                    CallThiscall(ctx, 0x99226, checked_member_cast, Read32(Read32(Local(ctx, kLE)) + kEngineLevel));
                    Write32(ctx->ebx + 616, Read32(ctx->eax + 616));
                }
            }
            CallThiscall(ctx, 0x99244, object_iterator_next, Local(ctx, kLActors));
            YieldCheck(ctx);
        }
    }
    SetTryState(ctx, 2);
    CallThiscall(ctx, 0x992c4, checked_member_cast, Read32(Read32(Local(ctx, kLE)) + kEngineLevel));
    world = ctx->eax;
    if (world != 0) CallThiscall(ctx, 0x992d6, wide_string_assign_text, world + 1600, kEmptyText);
    if (Read32(Read32(Local(ctx, kLLoader)) + kLoaderError) == 0) goto delete_loader;
failure:
    ctx->esi = Read32(Local(ctx, kLE));
    CallCdecl(ctx, 0x992f2, output_device_logf_event, Read32(kLogDevice), 760u, 0x249f50u);
    Write32(ctx->esi + kFailureFlag, 1);
    CallThiscall(ctx, 0x99308, wide_string_assign_text, ctx->esi + kStatusText, kEmptyText);
    Write8(Local(ctx, kLResult), 0);
    if (Read32(Local(ctx, kLB)) != 0) {
        CallCdecl(ctx, 0x99324, localize_in_section_a, 0x24990cu, kStatusPackage, 0u);
        CallCdecl(ctx, 0x99338, wide_string_printf, Local(ctx, kLWhole), ctx->eax, CountedTextOf(Local(ctx, kLC)));
        SetTryState(ctx, 35);
        CallThiscall(ctx, 0x99346, wide_string_assign, ctx->esi + kStatusText, Local(ctx, kLWhole));
        SetTryState(ctx, 36);
        CallThiscall(ctx, 0x9934e, wide_string_destroy, Local(ctx, kLWhole));
    }
    CallCdecl(ctx, 0x99364, localize_in_section_a, 0x2498f8u, kStatusPackage, 0u);
    CallThiscall(ctx, 0x99378, wide_string_concat_text, ctx->esi + kStatusText, Local(ctx, kLWhole), ctx->eax);
    SetTryState(ctx, 37);
    CallThiscall(ctx, 0x99386, wide_string_assign, ctx->esi + kStatusText, Local(ctx, kLWhole));
    SetTryState(ctx, 38);
    CallThiscall(ctx, 0x9938e, wide_string_destroy, Local(ctx, kLWhole));
    CallCdecl(ctx, 0x993a8, output_device_logf_event, Read32(kLogDevice), 760u, 0x2498d0u,
              CountedTextOf(ctx->esi + kStatusText));
delete_loader:
    loader = Read32(Local(ctx, kLLoader));
    if (loader != 0) CallThiscall(ctx, 0x993c2, VirtualTarget(loader, kLoaderSlotDelete), loader, 1u);
    // The engine is told of the state's options and file.
    Write32(Read32(kErrorDevice) + 4, 0);
    ctx->esi = Read32(Local(ctx, kLE));
    CallThiscall(ctx, 0x993f8, VirtualTarget(ctx->esi, kEngineSlotLoaded), ctx->esi, Read32(Local(ctx, kLA)),
                 Read32(Local(ctx, kLB)), CountedTextOf(Local(ctx, kLD)), CountedTextOf(Read32(ctx->ebp + 16)));
    Write32(kCopyFailed, 0xFFFFFFFF);
    t1 = Now(ctx, 0x99414);
    LogSeconds(ctx, 0x99442, 0x249ef4, t1 - LoadF64(Local(ctx, kLT0)));
    SetTryState(ctx, 39);
    SetTryState(ctx, 1);
    CallThiscall(ctx, 0x9945a, wide_string_destroy, Local(ctx, kLC));
    SetTryState(ctx, 40);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x99468, wide_string_destroy, Local(ctx, kLD));
    SetTryState(ctx, -1);
    SetLo8(ctx->eax, Read8(Local(ctx, kLResult)));
    GuardFrameLeave(ctx);
    Ret(ctx, 12);
}
}  // namespace guest

GUEST_FUNCTION(0x98860, engine_saved_state_load) { engine_saved_state_load_body(ctx, 0); }
GUEST_UNTRANSLATED_ENTRY(0x98931, engine_saved_state_load_98931);
GUEST_ENTRY(0x98bb2, engine_saved_state_load_98bb2) { engine_saved_state_load_body(ctx, 1); }
GUEST_ENTRY(0x98bc3, engine_saved_state_load_98bc3) { engine_saved_state_load_body(ctx, 2); }
GUEST_ENTRY(0x98e7c, engine_saved_state_load_98e7c) { engine_saved_state_load_body(ctx, 3); }
// The slots beyond 128 bytes of ebp widen each funclet; its throw returns to the name
// funclet behind it.
GUEST_RETHROW_FUNCLET(0x990b4, engine_saved_state_load_rethrow_funclet, -28, -132, eax, ecx, 0x990ce);
GUEST_UNWIND_FUNCLET(0x990ce, engine_saved_state_load_unwind_funclet, 0x24a0cc);
GUEST_RETHROW_FUNCLET(0x9911d, engine_saved_state_load_rethrow_funclet_9911d, -28, -128, eax, ecx);
GUEST_UNWIND_FUNCLET(0x99131, engine_saved_state_load_unwind_funclet_99131, 0x24a088);
GUEST_RETHROW_FUNCLET(0x99288, engine_saved_state_load_rethrow_funclet_99288, -28, -136, eax, ecx, 0x992a2);
GUEST_UNWIND_FUNCLET(0x992a2, engine_saved_state_load_unwind_funclet_992a2, 0x249fe0);
GUEST_RETHROW_FUNCLET(0x99489, engine_saved_state_load_rethrow_funclet_99489, -24, -124, eax, ecx);
GUEST_UNWIND_FUNCLET(0x9949d, engine_saved_state_load_unwind_funclet_9949d, 0x249f8c);
GUEST_RETHROW_FUNCLET(0x995f6, engine_saved_state_load_rethrow_funclet_995f6, -96, -140, eax, ecx, 0x99610);
GUEST_UNWIND_FUNCLET(0x99610, engine_saved_state_load_unwind_funclet_99610, 0x249f34);
// The catch of 0x99752 leaves its text at ebp-96 and throws it from ebp-148 (the seven
// temporaries are ebp-124 to ebp-148, one per funclet). With its far temporary the plain
// shape would take 26 bytes, not the 23 before its name funclet, so it does not end like
// its siblings (the 7-byte name funclet behind it is shortened too); the one-line form's
// length check does not apply, and its throw is taken to return to that name funclet.
GUEST_FUNCTION(0x99752, engine_saved_state_load_rethrow_funclet_99752) {
    ctx->eax = Read32(ctx->ebp - 96);
    GuardRethrowFromLoad<0x99752, -148, &GuestContext::eax, &GuestContext::ecx, 0x99769>(ctx, guest_cxx_throw);
}
// 7 bytes up to the next rethrow: the push of its name and a jump into the tail of the
// name funclet at 0x9978d, whose calls return there.
GUEST_FUNCTION(0x99769, engine_saved_state_load_unwind_funclet_99769) {
    GuardUnwindInSharedTail(ctx, 0x9978d, 0x249ee4, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x99770, engine_saved_state_load_rethrow_funclet_99770, -160, -144, eax, ecx, 0x9978d);
GUEST_UNWIND_FUNCLET(0x9978d, engine_saved_state_load_unwind_funclet_9978d, 0x249eac);
