// object92_g, a small class whose virtual methods pass every call on to an inner object:
// its forwarders, destructor pair, registration and constructor; the cast to actor2044;
// the case-insensitive test of two counted wide strings; and the array destructors and
// 88-byte element destructor that the actor source file instantiates.
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x5f6c0, object84_c_destroy);
GUEST_EXTERN(0x610a0, object84_c_construct);
GUEST_EXTERN(0x6c540, object92_g_destroy);
GUEST_EXTERN(0x6dab0, dyn_array_destroy_elem24_6dab0);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr uint32_t kActorFile = 0x23ff18;
constexpr uint32_t kObject92GVtable = 0x240280;
constexpr uint32_t kInner = 88;  // object92_g's inner object
constexpr uint32_t kEmptyText = 0x2298a8;

constexpr ClassRef kActor2044{0x448ba4, 0xb6a50, 0xb68b0, 0, kGamePackage};
constexpr ClassRef kObject84C{0x448c20, 0xe4280, 0xe2d70, 0, kGamePackage};
constexpr ClassRef kObject92G{0x448048, 0x6dc70, 0x6a6e0, 0, kGamePackage};
constexpr ClassRow kObject92GRow{kObject92G, kObject84C, kRootClass, 92, 0, 0x2404ee, 0x6dc60,
                                 kNoStaticConstructor, 0x19d39b, kActorFile, 1174};

constexpr DestructorRow kObject92GDestructor{kObject92GVtable, 0x19d218, 0x6c570, 0x6c57f, object84_c_destroy};

// Both copies of the array destructor open the same unwind frame.
constexpr DestructorSite kDestroyElem24{24, 0x19df38, 0x6daf1, 0x6db0d, 0x6db1c, 0x6db36};
constexpr DestructorSite kDestroyElem4D{4, 0x19df38, 0x6dba1, 0x6dbbd, 0x6dbcc, 0x6dbe6};

// this-call: object84_c's part, then the vtable; eax = this. Reached only from the
// internal constructor's jump.
void object92_g_construct(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x6c368, object84_c_construct);
    Write32(ctx->esi, kObject92GVtable);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// this-call with `words` stack words: the inner object's slot `slot` with the same words
// (the callee pops them); eax = the inner call's. The words are copied from the last to
// the first; `edx_last` passes edx as the last word (the load the caller's form begins with).
void ForwardWords(GuestContext* ctx, uint32_t slot, uint32_t words, uint32_t ret, bool edx_last) {
    uint32_t copied = 0;
    if (edx_last) {
        Push(ctx, ctx->edx);
        copied = 1;
    }
    for (; copied < words; ++copied) Push(ctx, Stack(ctx, 4 * words));
    ctx->ecx = Read32(ctx->ecx + kInner);
    ctx->eax = Read32(ctx->ecx);
    Call(ctx, ret, Read32(ctx->eax + 4 * slot));
    Ret(ctx, 4 * words);
}

// this-call (result address, then `words` - 1 words): the inner object's slot with the
// same words; eax = the result address, whatever the inner call returned.
void ForwardWithResult(GuestContext* ctx, uint32_t slot, uint32_t words, uint32_t ret) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    for (uint32_t copied = 0; copied < words; ++copied) Push(ctx, Stack(ctx, 4 * words + 4));
    ctx->ecx = Read32(ctx->ecx + kInner);
    ctx->eax = Read32(ctx->ecx);
    Call(ctx, ret, Read32(ctx->eax + 4 * slot));
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx, 4 * words);
}

// wide_string_differs_nocase's frame: the two strings by value at [ebp+8] and [ebp+0x14],
// the saved esp at [ebp-0x10]; try level 1 while both live, 0 during the first's release
// (only the second is left), -1 during the second's.
constexpr uint32_t kFirst = 8, kSecond = 0x14;

// A counted wide string's text, the empty text when it holds none.
uint32_t StringText(uint32_t s) { return Read32(s + 4) != 0 ? Read32(s) : kEmptyText; }
// count and max 0, the storage shrunk to nothing, the array destroyed.
void ReleaseString(GuestContext* ctx, uint32_t s, uint32_t realloc_return, uint32_t destroy_return) {
    Write32(s + 4, 0);
    Write32(s + 8, 0);
    CallThiscall(ctx, realloc_return, dyn_array_realloc, s, 2u);
    CallThiscall(ctx, destroy_return, dyn_array_destroy_elem2, s);
}

// Entry 1 (0x6c610): the second string's release, the frame complete and edi the result
// (a chosen register). The entry lies inside one of the release's instructions; it is
// taken to run the whole release, so the count and max are zeroed again before the
// reallocation.
void wide_string_differs_nocase_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto release_second;
    GuardFrameEnter(ctx, 0x19d250, 4);
    SetTryState(ctx, 1);
    CallCdecl(ctx, 0x6c5d3, wcs_compare_nocase, StringText(ctx->ebp + kFirst), StringText(ctx->ebp + kSecond));
    ctx->edi = ctx->eax != 0 ? 1 : 0;
    SetTryState(ctx, 0);
    ReleaseString(ctx, ctx->ebp + kFirst, 0x6c5f1, 0x6c5f9);
    SetTryState(ctx, -1);
release_second:
    ReleaseString(ctx, ctx->ebp + kSecond, 0x6c619, 0x6c621);
    ctx->eax = ctx->edi;
    GuardFrameLeave(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (object or 0): eax = the object when it is an actor2044, else 0.
GUEST_FUNCTION(0x6c300, cast_to_actor2044) { ClassCast(ctx, kActor2044, 0x6c321, 0x6c32e); }

// ---- object92_g's forwarders: each passes its stack words on to the inner object (+88) ----

// (two words, two 12-byte records, a word), ret 36.
GUEST_FUNCTION(0x6c380, object92_g_forward_slot22) { ForwardWords(ctx, 22, 9, 0x6c3c7, false); }
// (two words, three 12-byte records, a word), ret 48; its form first loads the last word into edx.
GUEST_FUNCTION(0x6c3d0, object92_g_forward_slot23) {
    ctx->edx = Stack(ctx, 4 * 12);
    ForwardWords(ctx, 23, 12, 0x6c437, true);
}
// After that load: edx as the caller left it goes on as the last word.
GUEST_ENTRY(0x6c3d4, object92_g_forward_slot23_6c3d4) { ForwardWords(ctx, 23, 12, 0x6c437, true); }
GUEST_FUNCTION(0x6c440, object92_g_forward_slot24) { ForwardWords(ctx, 24, 12, 0x6c4a7, false); }
// (result address, two words), ret 12: eax = the result address.
GUEST_FUNCTION(0x6c4b0, object92_g_forward_slot25) { ForwardWithResult(ctx, 25, 3, 0x6c4c8); }
GUEST_FUNCTION(0x6c4d0, object92_g_forward_slot26) { ForwardWithResult(ctx, 26, 3, 0x6c4e8); }
// (result address, a word), ret 8: eax = the result address.
GUEST_FUNCTION(0x6c4f0, object92_g_forward_slot27) { ForwardWithResult(ctx, 27, 2, 0x6c503); }
// The inner object's slot 28 returns straight to the caller.
GUEST_FUNCTION(0x6c510, object92_g_forward_slot28) {
    ctx->ecx = Read32(ctx->ecx + kInner);
    ctx->eax = Read32(ctx->ecx);
    return TailCall(ctx, Read32(ctx->eax + 4 * 28));
}

GUEST_FUNCTION(0x6c520, object92_g_delete) { ObjectDeleteBody(ctx, {0x6c528, 0x6c537, 92, object92_g_destroy}); }
GUEST_FUNCTION(0x6c540, object92_g_destroy) { ObjectDestroyBody(ctx, kObject92GDestructor, 0, false); }

// cdecl (string, string), each three words by value and released here: eax = 1 when the
// texts differ ignoring case, else 0.
GUEST_FUNCTION(0x6c590, wide_string_differs_nocase) { wide_string_differs_nocase_body(ctx, 0); }
GUEST_ENTRY(0x6c610, wide_string_differs_nocase_6c610) { wide_string_differs_nocase_body(ctx, 1); }

// ---- array destructors: every element removed, the storage freed, the record zeroed ----

GUEST_FUNCTION(0x6dab0, dyn_array_destroy_elem24_6dab0) { DynArrayDestructorBody(ctx, kDestroyElem24, kFromStart); }
GUEST_FUNCTION(0x6db60, dyn_array_destroy_elem4_d_6db60) { DynArrayDestructorBody(ctx, kDestroyElem4D, kFromStart); }
// Inside an epilogue instruction; no path reaches it.
GUEST_UNTRANSLATED_ENTRY(0x6dc05, dyn_array_destroy_elem4_d_6db60_6dc05);

// this-call on an 88-byte element: its 24-byte array (+76), then its 4-byte array (+52),
// under an unwind frame (try level 0 while the second is still to be released).
GUEST_FUNCTION(0x6dc10, elem88_destroy) {
    ctx->eax = Read32(Fs(ctx, 0));
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, 0x19d37b);
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    Push(ctx, ctx->ecx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->ecx = ctx->esi + 76;
    SetStack(ctx, 4, ctx->esi);
    SetStack(ctx, 0x10, 0);
    Call(ctx, 0x6dc3d, dyn_array_destroy_elem24_6dab0);
    ctx->ecx = ctx->esi + 52;
    SetStack(ctx, 0x10, 0xFFFFFFFFu);
    Call(ctx, 0x6dc4d, dyn_array_destroy_elem4_b);
    ctx->ecx = Stack(ctx, 8);
    GuardFrameLeaveNoFpTail(ctx);
    return Ret(ctx);
}

// cdecl (memory or 0): eax = the new object.
GUEST_FUNCTION(0x6dc60, object92_g_internal_construct) { ClassInternalConstruct(ctx, object92_g_construct); }
// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0x6dc70, class_register_object92_g) { ClassRegisterInline(ctx, kObject92GRow); }
// Inside an epilogue instruction; no path reaches it.
GUEST_UNTRANSLATED_ENTRY(0x6dd10, class_register_object92_g_6dd10);
