// Operations of the core classes: the static constructor of object104_a and its creation
// of an object64_a holding a text, the script call of the event named 832 with one text
// (two forms), the native that hands a text to the object's slot 22, a query answering
// zero, and the object at a table index.
#include "guest/engine/object_system/object_table.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x3a870, object64_a_construct);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x3b340, object_script_event_832);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;

namespace guest {
namespace {
constexpr ClassRef kObject64A{0x3850c0, 0x3c2f0, 0x3c3b0};
constexpr uint32_t kEmptyText = 0x2298a8, kAddedText = 0x2349d4, kEventName = 832;
// object104_a words: the class it makes, its strings {data, count, max}, its flag word.
constexpr uint32_t kMadeClass = 40, kStrings = 84, kFlagWord = 96;

void WriteEmptyString(uint32_t string) {
    Write32(string, 0);
    Write32(string + 4, 0);
    Write32(string + 8, 0);
}
// A counted wide string let go: count and max 0, storage released, then its destructor.
void ReleaseString(GuestContext* ctx, uint32_t string, uint32_t realloc_return, uint32_t destroy_return) {
    Write32(string + 4, 0);
    Write32(string + 8, 0);
    CallThiscall(ctx, realloc_return, dyn_array_realloc, string, 2u);
    CallThiscall(ctx, destroy_return, dyn_array_destroy_elem2, string);
}
}  // namespace
}  // namespace guest

// this-call: object104_a's static constructor: it makes object64_a objects (flag 0x8 in
// place of 0x1 and 0x8) and gets one more string.
GUEST_FUNCTION(0x3d7b0, object104_a_static_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x234988);
    ClassGetInline(ctx, kObject64A, 0x3d7e3, 0x3d7f1);
    Write32(ctx->esi + kFlagWord, (Read32(ctx->esi + kFlagWord) & ~0x9u) | 0x8u);
    Write32(ctx->esi + kMadeClass, ctx->eax);
    const uint32_t array = ctx->esi + kStrings;
    const uint32_t index = Read32(array + 4), count = index + 1;
    Write32(array + 4, count);
    if (S32(count) > S32(Read32(array + 8))) {
        Write32(array + 8, DynArrayGrownMax(count));
        CallThiscall(ctx, 0x3d82e, dyn_array_realloc, array, 12u);
    }
    const uint32_t element = Read32(array) + 12 * index;
    if (element != 0) CallThiscall(ctx, 0x3d84a, wide_string_construct_text, element, kAddedText);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x3d864, object104_a_static_construct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3d878, object104_a_static_construct_unwind_funclet, 0x234988);

// this-call (nine words), ret 36: eax = a new object64_a in outer word 2 under name word
// 3 with flags word 4, holding the text whose address is stored at word 7; 0 when the
// allocation is refused (then nothing is written: the text's assignment would write
// through the null object).
GUEST_FUNCTION(0x40330, object104_a_create_object64_a) {
    Push(ctx, ctx->esi);
    HostGuardEnter(ctx, 0x234ff8);
    // Word n of the arguments, past the saved esi and the guard.
    const auto word = [ctx](uint32_t n) { return Stack(ctx, 4 + 4 * n + kHostGuardBytes); };
    ClassGetInline(ctx, kObject64A, 0x40363, 0x40371);
    CallCdecl(ctx, 0x4038d, object_allocate, ctx->eax, word(2), word(3), word(4), 0u, Read32(kErrorDevice), 0u);
    if (ctx->eax != 0) {
        CallThiscall(ctx, 0x403a0, object64_a_construct, ctx->eax, kEmptyText);
        ctx->esi = ctx->eax;
        CallThiscall(ctx, 0x403b4, wide_string_assign_text, ctx->esi + 52, Read32(word(7)));
        ctx->eax = ctx->esi;
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 36);
}
// The guest's guard frames of these three routines are host guards here: the image names
// their catch funclets (below) but not their frame handlers.
// Two entries in the run before the routine behave as the routine itself; the others of
// the run start inside instructions.
GUEST_ENTRY(0x40328, object104_a_create_object64_a_40328) { return TailCall(ctx, object104_a_create_object64_a); }
GUEST_ENTRY(0x4032c, object104_a_create_object64_a_4032c) { return TailCall(ctx, object104_a_create_object64_a); }
GUEST_UNTRANSLATED_ENTRY(0x40334, object104_a_create_object64_a_40334);
GUEST_UNTRANSLATED_ENTRY(0x40337, object104_a_create_object64_a_40337);
GUEST_UNTRANSLATED_ENTRY(0x40338, object104_a_create_object64_a_40338);
GUEST_UNTRANSLATED_ENTRY(0x4033c, object104_a_create_object64_a_4033c);
GUEST_UNTRANSLATED_ENTRY(0x40340, object104_a_create_object64_a_40340);
GUEST_UNTRANSLATED_ENTRY(0x40344, object104_a_create_object64_a_40344);
GUEST_UNTRANSLATED_ENTRY(0x40348, object104_a_create_object64_a_40348);
GUEST_UNTRANSLATED_ENTRY(0x4034c, object104_a_create_object64_a_4034c);
GUEST_UNTRANSLATED_ENTRY(0x40350, object104_a_create_object64_a_40350);
GUEST_UNTRANSLATED_ENTRY(0x40354, object104_a_create_object64_a_40354);
GUEST_UNTRANSLATED_ENTRY(0x40358, object104_a_create_object64_a_40358);
GUEST_UNTRANSLATED_ENTRY(0x4035c, object104_a_create_object64_a_4035c);
GUEST_UNTRANSLATED_ENTRY(0x40364, object104_a_create_object64_a_40364);
GUEST_UNTRANSLATED_ENTRY(0x40368, object104_a_create_object64_a_40368);
GUEST_UNTRANSLATED_ENTRY(0x40378, object104_a_create_object64_a_40378);
GUEST_UNTRANSLATED_ENTRY(0x4037c, object104_a_create_object64_a_4037c);
GUEST_UNTRANSLATED_ENTRY(0x40384, object104_a_create_object64_a_40384);
GUEST_UNTRANSLATED_ENTRY(0x40388, object104_a_create_object64_a_40388);
GUEST_UNTRANSLATED_ENTRY(0x403b8, object104_a_create_object64_a_403b8);
GUEST_UNTRANSLATED_ENTRY(0x403bc, object104_a_create_object64_a_403bc);
GUEST_RETHROW_FUNCLET(0x403d6, object104_a_create_object64_a_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x403ea, object104_a_create_object64_a_unwind_funclet, 0x234ff8);

// this-call (counted wide string), ret 4: eax = the result of the object's script function
// named 832 called with a copy of the string (slot 4, even when no function is found).
// Frame: [esp] the parameter block {string, result}.
GUEST_FUNCTION(0x3b340, object_script_event_832) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->esp -= 16;
    const uint32_t block = ctx->esp;
    WriteEmptyString(block);
    CallThiscall(ctx, 0x3b364, wide_string_assign, block, Stack(ctx, 0x18));
    Write32(block + 12, 0);
    CallThiscall(ctx, 0x3b378, object_find_function_checked, ctx->esi, kEventName, 0u);
    CallThiscall(ctx, 0x3b387, VirtualTarget(ctx->esi, 4), ctx->esi, ctx->eax, block, 0u);
    const uint32_t result = Read32(block + 12);
    ReleaseString(ctx, block, 0x3b39d, 0x3b3a5);
    ctx->eax = result;
    ctx->esp += 16;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (zero-terminated wide text), ret 4: the same with a string made from the text.
GUEST_FUNCTION(0x3c710, object_script_event_832_text) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    ctx->esp -= 12;
    const uint32_t string = ctx->esp;
    HostGuardEnter(ctx, 0x234878);
    CallThiscall(ctx, 0x3c741, wide_string_construct_text, string, ctx->edi);
    CallThiscall(ctx, 0x3c74c, object_script_event_832, ctx->esi, string);
    ctx->edi = ctx->eax;
    ReleaseString(ctx, string, 0x3c762, 0x3c76a);
    ctx->eax = ctx->edi;
    HostGuardLeave(ctx);
    ctx->esp += 12;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x3c789, object_script_event_832_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3c79d, object_script_event_832_text_unwind_funclet, 0x234878);

// this-call (script frame, result address), ret 8: evaluates one text argument and stores
// the object's slot 22 answer for it (the empty text for an empty string).
// Frame: [esp] the string.
GUEST_FUNCTION(0x3ab50, object_native_text_query) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= 12;
    const uint32_t string = ctx->esp;
    WriteEmptyString(string);
    ctx->edi = Stack(ctx, 0x18);
    ScriptFrameStep(ctx, ctx->edi, string, Read32(ctx->edi + 8), 0x3ab86);
    Write32(ctx->edi + 12, Read32(ctx->edi + 12) + 1);
    const uint32_t text = Read32(string + 4) != 0 ? Read32(string) : kEmptyText;
    CallThiscall(ctx, 0x3ab9b, VirtualTarget(ctx->esi, 22), ctx->esi, text);
    Write32(Stack(ctx, 0x1c), ctx->eax);
    ReleaseString(ctx, string, 0x3abb6, 0x3abbe);
    ctx->esp += 12;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x3ab73, object_native_text_query_3ab73);
GUEST_UNTRANSLATED_ENTRY(0x3aba1, object_native_text_query_3aba1);

// this-call (three words), ret 12: the answer is 0, also in the word the third addresses.
GUEST_FUNCTION(0x373f0, object_default_query) {
    Write32(Stack(ctx, 0xC), 0);
    ctx->eax = 0;
    return Ret(ctx, 12);
}

// cdecl (index): eax = the object in that table slot, 0 outside the table or for a free slot.
GUEST_FUNCTION(0x37400, object_at_index) {
    const uint32_t index = Arg(ctx, 0);
    ctx->eax = S32(index) >= 0 && S32(index) < S32(Read32(kTableCount)) ? Read32(TableSlot(index)) : 0u;
    return Ret(ctx);
}
