// The client base class object208_a: its class record and static constructor (a name list
// and 26 config properties), its lifetime and serialisation with the array routines of its
// source file, and its settings command, clamping and view notification.
// Calls push return addresses chosen inside the calling routine's range. No frame handler
// or funclet slots are known for the guarded routines: they use the host guard (its unwind
// action where a frame only destroys), and their funclets are untranslated entries, which
// nothing reaches.
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/serialisation/archive_count.h"
#include "guest/engine/client_and_viewports/config_properties.h"

GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x445d0, name_holder_construct);
GUEST_EXTERN(0x3c4c0, construct_with_empty_array_52);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x3b650, object_destroy_base);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x38e80, object_call_slot7_guarded);
GUEST_EXTERN(0x30eb0, parse_command_word);
GUEST_EXTERN(0x3f700, object_save_config);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x87e90, script_event_text_send);

using namespace guest::scene_view;

namespace guest {
namespace {
constexpr uint32_t kClientFile = 0x246920;
constexpr ClassRef kClientBaseClass{0x4483b0, 0x87b10, 0x86c50, 0, 0x230498};
// The registration's frame handler is not known here (row frame handler 0).
constexpr ClassRow kClientBaseRow{kClientBaseClass, kRootClass, kRootClass, 208, 5, 0x24694e, 0x119a0, 0x86d60,
                                  0, kClientFile, 150};
constexpr ClassRef kNameListClass{0x3850c4, 0x3d6f0, 0x36710};  // object64_c

// ClientBase fields.
constexpr uint32_t kOwner = 40, kViews = 44, kViewCount = 48, kViewMax = 52, kLevel = 116, kSecondSetting = 128,
                   kLastWord = 204;
constexpr uint32_t kClientVtable = 0x246970, kInstanceGlobal = 0x448fb8, kClientBytes = 208;
// View objects: the script event target and the object told of a notification.
constexpr uint32_t kViewEventTarget = 48, kViewNotified = 92;
// Virtual slots.
constexpr uint32_t kOwnerLevelSlot = 116 / 4, kNotifySlot = 116 / 4, kForwardSlot = 112 / 4,
                   kScriptCallSlot = 16 / 4, kArchiveSizesSlot = 20 / 4, kArchiveReferenceSlot = 24 / 4;
constexpr uint32_t kArchiveLoading = 16;
// Settings: bounds, step, factor and addend of the shown level, texts.
constexpr uint32_t kLevelLow = 0x22a038, kLevelHigh = 0x22f1d4, kSecondLow = 0x2465c8, kSecondHigh = 0x22f338,
                   kLevelStep = 0x246a64, kShownFactor = 0x23d978;
constexpr uint32_t kLevelWord = 0x246a68, kLevelFormat = 0x246a34, kEmptyText = 0x2298a8;
constexpr uint32_t kEventNameGlobal = 0x4485b8;
// Name texts of the guarded routines.
constexpr uint32_t kStaticName = 0x2465ec, kDestroyName = 0x246574, kRefArrayName = 0x24695c,
                   kSerializeName = 0x2469f0, kClampName = 0x246598, kNotifyName = 0x2465cc,
                   kExecCommandName = 0x246a18;

// The static constructor's name list and its property rows.
constexpr uint32_t kNameListText = 0x246910;
constexpr uint32_t kNameListEntries[4] = {0x246904, 0x2468f4, 0x2468ec, 0x2468d8};
constexpr uint32_t kNameListArray = 52;
constexpr uint32_t kGroupA = 0x245670, kGroupB = 0x2467b8;
constexpr PropertyRow kClientBaseRows[] = {
    {0x2468b4, &kIntegerProperty, 92, kGroupA},    {0x246890, &kIntegerProperty, 96, kGroupA},
    {0x24686c, &kIntegerProperty, 100, kGroupA},   {0x246844, &kIntegerProperty, 104, kGroupA},
    {0x24681c, &kIntegerProperty, 108, kGroupA},   {0x2467f4, &kIntegerProperty, 112, kGroupA},
    {0x2467e0, &kFloatProperty, 128, kGroupA},     {0x2467c8, &kFloatProperty, 116, kGroupB},
    {0x24679c, &kFlagProperty, 60, kGroupB},       {0x24677c, &kFlagProperty, 64, kGroupB},
    {0x24676c, &kBitfieldProperty, 132, kGroupB},  {0x24675c, &kBitfieldProperty, 136, kGroupB},
    {0x24674c, &kBitfieldProperty, 140, kGroupB},  {0x24673c, &kBitfieldProperty, 144, kGroupB},
    {0x24672c, &kBitfieldProperty, 148, kGroupB},  {0x24671c, &kBitfieldProperty, 152, kGroupB},
    {0x24670c, &kBitfieldProperty, 156, kGroupB},  {0x2466fc, &kBitfieldProperty, 160, kGroupB},
    {0x2466ec, &kBitfieldProperty, 164, kGroupB},  {0x2466d0, &kFlagProperty, 68, kGroupB},
    {0x2466b8, &kFlagProperty, 72, kGroupB},       {0x246690, &kFloatProperty, 196, kGroupB},
    {0x246680, &kFlagProperty, 76, kGroupB},       {0x246660, &kFlagProperty, 80, kGroupB},
    {0x246644, &kFlagProperty, 84, kGroupB},       {0x246624, &kIntegerProperty, 200, kGroupB},
};
constexpr size_t kRowOfEntry87330 = 9, kRowOfEntry8739c = 10;  // rows 10 and 11, from 0

// The static constructor's frame: ebp, ebx, esi, edi saved, then the name slot, then the
// host guard. ebp points at the name slot.
void StaticFrameEnter(GuestContext* ctx) {
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, 0);
    ctx->ebp = ctx->esp;
    HostGuardEnter(ctx, kStaticName);
}

// The return addresses of the rows' calls: the latest entry point before the call, moved
// into the routine's own code.
uint32_t RowReturnBefore(size_t i) { return i <= kRowOfEntry87330 ? 0x86d70 : i == kRowOfEntry8739c ? 0x87340 : 0x873a0; }
uint32_t RowReturnAfter(size_t i) { return i < kRowOfEntry87330 ? 0x86d70 : i == kRowOfEntry87330 ? 0x87340 : 0x873a0; }

// The static constructor from row `first` on (entered at `from` of that row), then the
// frame's end. esi = this, edi = the outer, [ebp] the name slot.
void StaticConstructRows(GuestContext* ctx, size_t first, RowFrom from) {
    for (size_t i = first; i < sizeof(kClientBaseRows) / sizeof(kClientBaseRows[0]); ++i) {
        PropertyRowStep(ctx, kClientBaseRows[i], ctx->ebp, RowReturnBefore(i), RowReturnAfter(i),
                        i == first ? from : RowFrom::kStart);
    }
    HostGuardLeave(ctx);
    ctx->esp += 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->ebp = Pop(ctx);
    Ret(ctx);
}

// Appends one name to the name list's array (ebx = the list), grown by the array rule.
void AppendName(GuestContext* ctx, uint32_t text) {
    const uint32_t array = ctx->ebx + kNameListArray;
    const uint32_t k = Read32(array + 4);
    Write32(array + 4, k + 1);
    if (S32(k + 1) > S32(Read32(array + 8))) {
        Write32(array + 8, DynArrayGrownMax(k + 1));
        CallThiscall(ctx, 0x86d70, dyn_array_realloc, array, 4u);
    }
    CallThiscall(ctx, 0x86d70, name_find_or_add, Read32(array) + 4 * k, text, 1u);
}

// The array destructor of the view list, laid out as the engine's own at 0x12c10. The
// image gives no frame handler for it (0: the host frame handler, which passes every
// exception on).
constexpr DestructorSite kDestroyViews{4, 0, 0x87d41, 0x87d5d, 0x87d6c, 0x87d86};

// Clamps the f32 at `field` into [low, high]: below low gives low, not below high (or
// NaN) gives high.
void ClampSetting(uint32_t field, uint32_t low_at, uint32_t high_at) {
    const float v = ReadF32(field), low = ReadF32(low_at), high = ReadF32(high_at);
    if (v < low)
        WriteF32(field, low);
    else if (!(v < high))
        WriteF32(field, high);
    else
        WriteF32(field, v);
}
}  // namespace
}  // namespace guest

// ---- class record and static constructor ----

GUEST_FUNCTION(0x87b10, class_register_object208_a) { ClassRegisterInline(ctx, kClientBaseRow); }
GUEST_FUNCTION(0x86c50, class_link_object208_a) { ClassLinkInline(ctx, kClientBaseRow); }
GUEST_UNTRANSLATED_ENTRY(0x86d1d, class_link_object208_a_86d1d);

// this-call: inside the class record (this+36) a name list of four names, then the 26
// config properties in row order. A name list that cannot be allocated gets no names
// (the appends would write through address 0); a property that cannot be allocated is
// left out.
GUEST_FUNCTION(0x86d60, object208_a_static_construct) {
    constexpr uint32_t kRet = 0x86d70;
    StaticFrameEnter(ctx);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + 36);
    CallThiscall(ctx, kRet, name_find_or_add, ctx->ebp, kNameListText, 1u);
    ClassGetInline(ctx, kNameListClass, kRet);
    CallCdecl(ctx, kRet, object_allocate, ctx->eax, ctx->edi, Read32(ctx->ebp), 0u, 0u, Read32(kErrorDeviceGlobal),
              0u);
    if (ctx->eax != 0) {
        CallThiscall(ctx, kRet, construct_with_empty_array_52, ctx->eax, 0u);
        ctx->ebx = ctx->eax;
        for (uint32_t text : kNameListEntries) AppendName(ctx, text);
    }
    ctx->edi = Read32(ctx->esi + 36);
    StaticConstructRows(ctx, 0, RowFrom::kStart);
}
// Row 10's allocation: the frame and guard as the routine builds them, esi = this, edi =
// the outer, the name in the slot, the last four arguments pushed.
GUEST_ENTRY(0x87330, object208_a_static_construct_87330) {
    StaticConstructRows(ctx, kRowOfEntry87330, RowFrom::kNamePush);
}
// Row 11's allocation at the load of its class global: as above with the name and the
// outer pushed too.
GUEST_ENTRY(0x8739c, object208_a_static_construct_8739c) {
    StaticConstructRows(ctx, kRowOfEntry8739c, RowFrom::kClassLoad);
}
GUEST_UNTRANSLATED_ENTRY(0x87ad2, object208_a_static_construct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x87ae6, object208_a_static_construct_unwind_funclet);

// ---- lifetime and serialisation ----

// this-call: eax = this, an empty view list, named by the instance global.
GUEST_FUNCTION(0x87db0, object208_a_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x87db8, object_base_construct, ctx->esi);
    Write32(ctx->esi, kClientVtable);
    Write32(ctx->esi + kViews, 0);
    Write32(ctx->esi + kViewCount, 0);
    Write32(ctx->esi + kViewMax, 0);
    Write32(kInstanceGlobal, ctx->esi);
    Write32(ctx->esi + kLastWord, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (owner), ret 4.
GUEST_FUNCTION(0x86ac0, object208_a_init) {
    ctx->eax = Arg(ctx, 0);
    Write32(ctx->ecx + kOwner, ctx->eax);
    return Ret(ctx, 4);
}

// this-call: the destroy step; no client is current any more.
GUEST_FUNCTION(0x86a40, object208_a_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kDestroyName);
    Write32(kInstanceGlobal, 0);
    CallThiscall(ctx, 0x86a70, object_destroy_base, ctx->esi);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x86a88, object208_a_destroy_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x86a9c, object208_a_destroy_unwind_funclet);

// this-call: the conditional destroy, the view list's storage (not the views), then the
// root destructor; each later step still runs when an earlier one raises.
GUEST_FUNCTION(0x87f70, object208_a_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kClientVtable);
    HostUnwindActionEnter(ctx, 0x39020, ctx->esi);
    HostUnwindActionEnter(ctx, 0x87d00, ctx->esi + kViews);
    CallThiscall(ctx, 0x87f8f, object_conditional_destroy, ctx->esi);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x87f9b, 0x87d00, ctx->esi + kViews);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x87fa6, object_base_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4: eax = this, freed when bit 0 of the flags is set.
GUEST_FUNCTION(0x87f40, object208_a_delete) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x87f48, object208_a_destruct);
    if (Stack(ctx, 8) & 1) CallCdecl(ctx, 0x87f55, mem_free_guarded, ctx->esi, kClientBytes);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x87d00, dyn_array_destroy_elem4_d_87d00) { DynArrayDestructorBody(ctx, kDestroyViews, kFromStart); }

// cdecl (archive, DynArray of object references): eax = the archive. Loading reads the
// count and then each reference into a fresh array; otherwise the count and each one move.
GUEST_FUNCTION(0x87bd0, object_ref_array_serialize_87bd0) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, 0);  // the loaded count
    const uint32_t count_slot = ctx->esp;
    ctx->esi = Stack(ctx, 0x14);
    ctx->edi = Stack(ctx, 0x18);
    HostGuardEnter(ctx, kRefArrayName);
    CallThiscall(ctx, 0x87bf9, VirtualTarget(ctx->esi, kArchiveSizesSlot), ctx->esi, Read32(ctx->edi + 4) * 4,
                 Read32(ctx->edi + 8) * 4);
    if (Read32(ctx->esi + kArchiveLoading) != 0) {
        CallCdecl(ctx, 0x87c0d, archive_compact_index, ctx->esi, count_slot);
        // The old elements need no destruction; the walk over them is kept.
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->edi + 4)); ctx->ebx += 1) YieldCheck(ctx);
        const uint32_t n = Read32(count_slot);
        // A count that cannot be an array in guest memory is a damaged file, never an
        // allocation: the routine's own text is thrown as the error.
        if (ArchiveCountDamaged(n, 4)) {
            ctx->esp -= 4;
            Write32(ctx->esp, kRefArrayName);
            CallCdecl(ctx, 0x87c30, guest_cxx_throw, ctx->esp, 0x26950cu);
            Unreachable(ctx, 0x87c30);
        }
        Write32(ctx->edi + 8, n);
        Write32(ctx->edi + 4, 0);
        CallThiscall(ctx, 0x87c3c, dyn_array_realloc, ctx->edi, 4u);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(count_slot)); ctx->ebx += 1) {
            const uint32_t k = Read32(ctx->edi + 4);
            Write32(ctx->edi + 4, k + 1);
            if (S32(k + 1) > S32(Read32(ctx->edi + 8))) {
                Write32(ctx->edi + 8, DynArrayGrownMax(k + 1));
                CallThiscall(ctx, 0x87c75, dyn_array_realloc, ctx->edi, 4u);
            }
            CallThiscall(ctx, 0x87c87, VirtualTarget(ctx->esi, kArchiveReferenceSlot), ctx->esi,
                         Read32(ctx->edi) + 4 * k);
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, 0x87c98, archive_compact_index, ctx->esi, ctx->edi + 4);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->edi + 4)); ctx->ebx += 1) {
            CallThiscall(ctx, 0x87caf, VirtualTarget(ctx->esi, kArchiveReferenceSlot), ctx->esi,
                         Read32(ctx->edi) + 4 * ctx->ebx);
            YieldCheck(ctx);
        }
    }
    ctx->eax = ctx->esi;
    HostGuardLeave(ctx);
    ctx->esp += 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x87cca, object_ref_array_serialize_87bd0_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x87cde, object_ref_array_serialize_87bd0_unwind_funclet);

// this-call (archive), ret 4: the root's part, then the view list; eax = the archive.
// Frame: the host guard, then esi saved; entry 0x87e1e begins there with esi = this.
namespace guest {
static void object208_a_serialize_body(GuestContext* ctx, int entry) {
    constexpr uint32_t kArchiveArg = 4 + 4 + kHostGuardBytes;  // saved esi, guard, return address
    if (entry == 1) goto load_archive;
    HostGuardEnter(ctx, kSerializeName);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
load_archive:
    ctx->eax = Stack(ctx, kArchiveArg);
    CallThiscall(ctx, 0x87e2b, object_serialize_base, ctx->esi, ctx->eax);
    CallCdecl(ctx, 0x87e3a, object_ref_array_serialize_87bd0, Stack(ctx, kArchiveArg), ctx->esi + kViews);
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x87e00, object208_a_serialize) { object208_a_serialize_body(ctx, 0); }
GUEST_ENTRY(0x87e1e, object208_a_serialize_87e1e) { object208_a_serialize_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x87e1f, object208_a_serialize_87e1f);
GUEST_UNTRANSLATED_ENTRY(0x87e53, object208_a_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x87e67, object208_a_serialize_unwind_funclet);

// ---- settings command, clamping and notification ----

// this-call (address of the command position, output device), ret 8: eax = 1 when the
// level command was taken. Steps and wraps the level, tells the owner, saves the config
// and sends the shown level as text to the first view's event target.
GUEST_FUNCTION(0x87fd0, object208_a_exec_command) {
    const uint32_t position_arg = ctx->esp + 4;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= 24;
    const uint32_t text = ctx->esp, msg = ctx->esp + 12;  // two counted wide strings
    HostGuardEnter(ctx, kExecCommandName);
    CallCdecl(ctx, 0x87ff5, parse_command_word, position_arg, kLevelWord);
    if (ctx->eax != 0) {
        const uint32_t level = ctx->esi + kLevel;
        WriteF32(level, static_cast<float>(static_cast<double>(ReadF32(level)) + ReadF32(kLevelStep)));
        if (ReadF32(level) >= ReadF32(kLevelHigh)) WriteF32(level, 0.0f);
        const uint32_t owner = Read32(ctx->esi + kOwner);
        CallThiscall(ctx, 0x8803a, VirtualTarget(owner, kOwnerLevelSlot), owner, 1u);
        CallThiscall(ctx, 0x8804a, object_save_config, ctx->esi, kConfigPropertyFlags, 0u);
        if (Read32(ctx->esi + kViewCount) != 0) {
            ctx->edi = Read32(Read32(Read32(ctx->esi + kViews)) + kViewEventTarget);
            if (ctx->edi != 0) {
                // tree-check f32-rounding-unstored: the shown level x, rounded to f32 before the conversion
                const float shown = static_cast<float>(static_cast<double>(ReadF32(level)) * ReadF32(kShownFactor) +
                                                       ReadF32(kLevelHigh));
                const uint32_t n = FpuToInt32(ctx, shown);
                CallCdecl(ctx, 0x8808c, wide_string_printf, text, kLevelFormat, n);
                HostUnwindActionEnter(ctx, 0x12000, text);
                const uint32_t source = Read32(text + 4) != 0 ? Read32(text) : kEmptyText;
                CallThiscall(ctx, 0x880a6, wide_string_construct_text, msg, source);
                HostUnwindActionEnter(ctx, 0x12000, msg);
                CallThiscall(ctx, 0x880b8, script_event_text_send, ctx->edi, msg, 0u, 0u);
                HostUnwindActionLeave(ctx);
                CallThiscall(ctx, 0x880c4, wide_string_destroy, msg);
                HostUnwindActionLeave(ctx);
                CallThiscall(ctx, 0x880d0, wide_string_destroy, text);
            }
        }
        ctx->eax = 1;
    }
    HostGuardLeave(ctx);
    ctx->esp += 24;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x88119, object208_a_exec_command_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x8812d, object208_a_exec_command_unwind_funclet);

// this-call on the receiving object (address of a counted wide string, a, b), ret 12:
// calls its script function of the event name with {a copy of the text, a, b}.
GUEST_FUNCTION(0x87e90, script_event_text_send) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->esp -= 20;
    const uint32_t record = ctx->esp;
    const uint32_t source = Stack(ctx, 0x1C), a = Stack(ctx, 0x20), b = Stack(ctx, 0x24);
    Write32(record, 0);
    Write32(record + 4, 0);
    Write32(record + 8, 0);
    CallThiscall(ctx, 0x87eb4, wide_string_assign, record, source);
    Write32(record + 12, a);
    Write32(record + 16, b);
    CallThiscall(ctx, 0x87ece, object_find_function_checked, ctx->esi, Read32(kEventNameGlobal), 0u);
    CallThiscall(ctx, 0x87ee0, VirtualTarget(ctx->esi, kScriptCallSlot), ctx->esi, ctx->eax, record, 0u);
    Write32(record + 4, 0);
    Write32(record + 8, 0);
    CallThiscall(ctx, 0x87ef2, dyn_array_realloc, record, 2u);
    CallThiscall(ctx, 0x87efa, dyn_array_destroy_elem2, record);
    ctx->esp += 20;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}

// this-call: the root's version, then the level and the second setting into their ranges.
GUEST_FUNCTION(0x86ae0, object208_a_clamp_settings) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kClampName);
    CallThiscall(ctx, 0x86b06, object_call_slot7_guarded, ctx->esi);
    ClampSetting(ctx->esi + kLevel, kLevelLow, kLevelHigh);
    ClampSetting(ctx->esi + kSecondSetting, kSecondLow, kSecondHigh);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x86b8a, object208_a_clamp_settings_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x86b9e, object208_a_clamp_settings_unwind_funclet);

// this-call (argument), ret 4: each view's +92 object (when there is one) is told
// (view, argument).
GUEST_FUNCTION(0x86bc0, object208_a_notify_views) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    HostGuardEnter(ctx, kNotifyName);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kViewCount)); ctx->ebx += 1) {
        const uint32_t view = Read32(Read32(ctx->esi + kViews) + 4 * ctx->ebx);
        const uint32_t notified = Read32(view + kViewNotified);
        if (notified != 0)
            CallThiscall(ctx, 0x86bf5, VirtualTarget(notified, kNotifySlot), notified, view, ctx->edi);
        YieldCheck(ctx);
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x86c0c, object208_a_notify_views_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x86c20, object208_a_notify_views_unwind_funclet);

// this-call (a, b), ret 8: eax = the own virtual at +112 on b (a is not read).
GUEST_FUNCTION(0x86ad0, object208_a_forward_last_arg) {
    CallThiscall(ctx, 0x86ad9, VirtualTarget(ctx->ecx, kForwardSlot), ctx->ecx, Arg(ctx, 1));
    return Ret(ctx, 8);
}

// this-call (a, b, c, d as i32), ret 16: +68 and +72 cleared, the four as f32 at +52...+64.
GUEST_FUNCTION(0x88150, object_set_float_rect) {
    const uint32_t self = ctx->ecx;
    Write32(self + 68, 0);
    Write32(self + 72, 0);
    for (uint32_t i = 0; i < 4; ++i) WriteF32(self + 52 + 4 * i, static_cast<float>(S32(Arg(ctx, i))));
    return Ret(ctx, 16);
}

// this-call (value), ret 4: eax = the value, stored at +120.
GUEST_FUNCTION(0x88180, object_set_word_120) {
    ctx->eax = Arg(ctx, 0);
    Write32(ctx->ecx + 120, ctx->eax);
    return Ret(ctx, 4);
}
