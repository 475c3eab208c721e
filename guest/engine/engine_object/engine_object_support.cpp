// The engine object's support routines: the engine object's internal construction,
// destruction and deletion, the travel URL's copies, the emptying of 96-byte record arrays,
// the script-event thunks with string parameters, the purge of unreferenced named objects,
// and the key of an object's data in the engine's memory cache.
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x122a0, wide_string_array_destroy);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x327c0, wide_string_array_assign);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x91230, object104_g_construct);
GUEST_EXTERN(0x912a0, object104_g_destroy);
GUEST_EXTERN(0x924a0, url_destroy);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x96330, wide_string_array_copy_construct);
GUEST_EXTERN(0x96430, dyn_array_assign_4);
GUEST_EXTERN(0x966e0, forward_to_dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x110580, url_construct);

namespace guest {
namespace {
constexpr uint32_t kEmptyWideText = 0x2298a8;
// TravelUrl members: protocol, host, port, map, options, portal, valid word.
constexpr uint32_t kProtocol = 0, kHost = 12, kPort = 24, kMap = 28, kOptions = 40, kPortal = 52, kValid = 64;
// Engine object members.
constexpr uint32_t kCommandTable = 40, kLevel = 104, kUrl = 112, kArray180 = 180, kArray192 = 192,
                   kStatus = 204;
// Virtual slots: the deleting destructor and the script event call.
constexpr uint32_t kSlotDelete = 3, kSlotEventCall = 4;

uint32_t GrownMax(uint32_t count) { return count + static_cast<uint32_t>(S32(3 * count) / 8) + 32; }

// Sends the script event named by `name` to `receiver` with the block. The lookup's result
// goes to the event call untested: a missing function (logged by the lookup) arrives there
// as 0, and what that means is the receiver class's business.
void SendEvent(GuestContext* ctx, uint32_t receiver, uint32_t name, uint32_t block, uint32_t find_return,
               uint32_t call_return) {
    CallThiscall(ctx, find_return, object_find_function_checked, receiver, name, 0u);
    CallThiscall(ctx, call_return, VirtualTarget(receiver, kSlotEventCall), receiver, ctx->eax, block, 0u);
}

// An event block's string, emptied and destroyed.
void DestroyBlockString(GuestContext* ctx, uint32_t string, uint32_t realloc_return, uint32_t destroy_return) {
    Write32(string + 4, 0);
    Write32(string + 8, 0);
    CallThiscall(ctx, realloc_return, dyn_array_realloc, string, 2u);
    CallThiscall(ctx, destroy_return, dyn_array_destroy_elem2, string);
}

// The thunks' shapes: the block's strings and words, where the event's name comes from
// and the return addresses of their calls.
struct EventThunkRow {
    uint32_t strings;      // 1 or 2 strings at the block's start
    uint32_t words;        // words after them, copied from the arguments after the strings
    uint32_t name_word;    // the engine name word, or 0: the name text below
    uint32_t name_text;
    bool copy_back;        // the second string goes back to the second argument
    uint32_t assign_return, name_return, find_return, call_return, back_return, destroy_return;
};

// this-call (string, then strings or words as the row says): the block on the stack,
// each string guarded by its destruction until the block is emptied.
void EventThunkBody(GuestContext* ctx, const EventThunkRow& r) {
    const uint32_t arguments = r.strings + r.words;
    const uint32_t block_bytes = 12 * r.strings + 4 * r.words;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= block_bytes + 4;  // the block and the name holder
    ctx->edi = ctx->esp + 4;      // the block
    const uint32_t holder = ctx->esp;
    const uint32_t args = ctx->edi + block_bytes + 12;
    for (uint32_t s = 0; s < r.strings; ++s) {
        for (uint32_t w = 0; w < 3; ++w) Write32(ctx->edi + 12 * s + 4 * w, 0);
        HostUnwindActionEnter(ctx, 0x12000, ctx->edi + 12 * s);
    }
    for (uint32_t s = 0; s < r.strings; ++s)
        CallThiscall(ctx, r.assign_return + 0x10 * s, wide_string_assign, ctx->edi + 12 * s, Read32(args + 4 * s));
    for (uint32_t w = 0; w < r.words; ++w) Write32(ctx->edi + 12 * r.strings + 4 * w, Read32(args + 4 * (r.strings + w)));
    uint32_t name = 0;
    if (r.name_word != 0) {
        name = Read32(r.name_word);
    } else {
        CallThiscall(ctx, r.name_return, name_find_or_add, holder, r.name_text, 1u);
        name = Read32(holder);
    }
    SendEvent(ctx, ctx->esi, name, ctx->edi, r.find_return, r.call_return);
    if (r.copy_back) CallThiscall(ctx, r.back_return, wide_string_assign, Read32(args + 4), ctx->edi + 12);
    for (uint32_t s = r.strings; s-- > 0;) {
        HostUnwindActionLeave(ctx);
        DestroyBlockString(ctx, ctx->edi + 12 * s, r.destroy_return + 0x10 * s, r.destroy_return + 0x10 * s + 8);
    }
    ctx->esp += block_bytes + 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4 * arguments);
}
// A return address of 0 stands for a call the thunk never makes: the name lookup of a
// thunk with a name word, the copy back of one that copies nothing back.
// tree-check return-address: a name word and no copy back, so neither zero's call is made
constexpr EventThunkRow kName15Thunk{1, 2, 0x4485ac, 0, false, 0x97e66, 0, 0x97e8b, 0x97e9a, 0, 0x97eb0};
// tree-check return-address: a name word, so the name lookup the zero stands for is not made
constexpr EventThunkRow kName46Thunk{2, 0, 0x448628, 0, true, 0x97f1a, 0, 0x97f4a, 0x97f59, 0x97f68, 0x97f80};
// tree-check return-address: a name word and no copy back, so neither zero's call is made
constexpr EventThunkRow kName91Thunk{1, 1, 0x4486dc, 0, false, 0x97ff6, 0, 0x98017, 0x98026, 0, 0x98040};
// tree-check return-address: no copy back, so the call the zero stands for is not made
constexpr EventThunkRow kByTextThunk{1, 1, 0, 0x249ca4, false, 0x980a6, 0x980b8, 0x980cb, 0x980da, 0, 0x980f0};
}  // namespace
}  // namespace guest

// this-call (slack), ret 4: each record's leading array destroyed in index order; then no
// records and room for `slack`.
GUEST_FUNCTION(0x97790, elem96_array_empty) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + 4)); ++ctx->edi) {
        CallThiscall(ctx, 0x977b3, forward_to_dyn_array_destroy_elem4_b, Read32(ctx->esi) + 96 * ctx->edi);
        YieldCheck(ctx);
    }
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, Stack(ctx, 0xC));
    CallThiscall(ctx, 0x977d2, dyn_array_realloc, ctx->esi, 96u);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on the receiver (string, word, word), ret 12: the event of name word 15.
GUEST_FUNCTION(0x97e30, script_event_name15_call) { EventThunkBody(ctx, kName15Thunk); }
// this-call on the receiver (string, string in and out), ret 8: the event of name word 46;
// the second string takes the block's second string back.
GUEST_FUNCTION(0x97ee0, script_event_name46_call) { EventThunkBody(ctx, kName46Thunk); }
// this-call on the receiver (string, word), ret 8: the event of name word 91.
GUEST_FUNCTION(0x97fc0, script_event_name91_call) { EventThunkBody(ctx, kName91Thunk); }
// this-call on the receiver (string, word), ret 8: the event named by the text at
// 0x249ca4, entered in the name table at each call.
GUEST_FUNCTION(0x98070, script_event_by_text_call) { EventThunkBody(ctx, kByTextThunk); }

// this-call on raw memory (source URL), ret 4: eax = the copy; a member that throws
// destroys the members built before it.
GUEST_FUNCTION(0x98770, url_copy_construct) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    CallThiscall(ctx, 0x98783, wide_string_copy_construct, ctx->esi + kProtocol, ctx->edi + kProtocol);
    HostUnwindActionEnter(ctx, 0x12000, ctx->esi + kProtocol);
    CallThiscall(ctx, 0x98796, wide_string_copy_construct, ctx->esi + kHost, ctx->edi + kHost);
    HostUnwindActionEnter(ctx, 0x12000, ctx->esi + kHost);
    Write32(ctx->esi + kPort, Read32(ctx->edi + kPort));
    CallThiscall(ctx, 0x987b0, wide_string_copy_construct, ctx->esi + kMap, ctx->edi + kMap);
    HostUnwindActionEnter(ctx, 0x12000, ctx->esi + kMap);
    CallThiscall(ctx, 0x987c3, wide_string_array_copy_construct, ctx->esi + kOptions, ctx->edi + kOptions);
    HostUnwindActionEnter(ctx, 0x122a0, ctx->esi + kOptions);
    CallThiscall(ctx, 0x987d6, wide_string_copy_construct, ctx->esi + kPortal, ctx->edi + kPortal);
    HostUnwindActionLeave(ctx);
    HostUnwindActionLeave(ctx);
    HostUnwindActionLeave(ctx);
    HostUnwindActionLeave(ctx);
    Write32(ctx->esi + kValid, Read32(ctx->edi + kValid));
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (source URL), ret 4: eax = this, each member assigned from the source's.
GUEST_FUNCTION(0x98800, url_assign) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    CallThiscall(ctx, 0x98813, wide_string_assign, ctx->esi + kProtocol, ctx->edi + kProtocol);
    CallThiscall(ctx, 0x98820, wide_string_assign, ctx->esi + kHost, ctx->edi + kHost);
    Write32(ctx->esi + kPort, Read32(ctx->edi + kPort));
    CallThiscall(ctx, 0x98833, wide_string_assign, ctx->esi + kMap, ctx->edi + kMap);
    CallThiscall(ctx, 0x98840, wide_string_array_assign, ctx->esi + kOptions, ctx->edi + kOptions);
    CallThiscall(ctx, 0x9884d, wide_string_assign, ctx->esi + kPortal, ctx->edi + kPortal);
    Write32(ctx->esi + kValid, Read32(ctx->edi + kValid));
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on the engine object: at most once per interval of level time, every listed
// named object that no actor of the level references through its eight reference words
// is deleted; the others stay in their order. The frame destroys the two local arrays.
GUEST_FUNCTION(0x96850, engine_named_object_purge) {
    constexpr uint32_t kList = 0x417f24, kListCount = 0x417f28, kLastPurge = 0x417f20, kInterval = 0x249828;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 24;
    const uint32_t flags = ctx->ebp - 12, kept = ctx->ebp - 24;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Read32(ctx->ecx + kLevel);
    {
        const double now = ReadF64(ctx->edi + 208);
        const double elapsed = now - static_cast<double>(ReadF32(kLastPurge));
        if (elapsed < ReadF64(kInterval)) goto done;
        WriteF32(kLastPurge, static_cast<float>(now));
    }
    Write32(flags, 0);
    Write32(flags + 4, 0);
    Write32(flags + 8, 0);
    HostUnwindActionEnter(ctx, 0x1a5b0, flags);
    ctx->ebx = Read32(kListCount);
    Write32(flags + 4, ctx->ebx);
    if (S32(ctx->ebx) > 0) {
        Write32(flags + 8, GrownMax(ctx->ebx));
        CallThiscall(ctx, 0x968b9, dyn_array_realloc, flags, 4u);
    }
    for (uint32_t j = 0; S32(j) < S32(ctx->ebx); ++j) Write32(Read32(flags) + 4 * j, 0);
    // Every reference word of every actor marks the first list entry equal to it.
    for (ctx->esi = Read32(ctx->edi + 44) - 1; S32(ctx->esi) >= 0; --ctx->esi) {
        const uint32_t actor = Read32(Read32(ctx->edi + 40) + 4 * ctx->esi);
        if (actor != 0) {
            for (uint32_t w = 160; w <= 188; w += 4) {
                const uint32_t referenced = Read32(actor + w);
                if (referenced == 0) continue;
                for (uint32_t j = 0; S32(j) < S32(Read32(kListCount)); ++j) {
                    if (Read32(Read32(kList) + 4 * j) == referenced) {
                        Write32(Read32(flags) + 4 * j, 1);
                        break;
                    }
                    YieldCheck(ctx);
                }
            }
        }
        YieldCheck(ctx);
    }
    Write32(kept, 0);
    Write32(kept + 4, 0);
    Write32(kept + 8, 0);
    HostUnwindActionEnter(ctx, 0x1a5b0, kept);
    for (ctx->esi = 0; S32(ctx->esi) < S32(Read32(kListCount)); ++ctx->esi) {
        const uint32_t entry = Read32(Read32(kList) + 4 * ctx->esi);
        if (Read32(Read32(flags) + 4 * ctx->esi) == 0) {
            if (entry != 0) CallThiscall(ctx, 0x969a2, VirtualTarget(entry, kSlotDelete), entry, 1u);
        } else {
            const uint32_t index = Read32(kept + 4);
            Write32(kept + 4, index + 1);
            if (S32(index + 1) > S32(Read32(kept + 8))) {
                Write32(kept + 8, GrownMax(index + 1));
                CallThiscall(ctx, 0x969d4, dyn_array_realloc, kept, 4u);
            }
            Write32(Read32(kept) + 4 * index, entry);
        }
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0x969f0, dyn_array_assign_4, kList, kept);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x969fa, dyn_array_destroy_elem4_b, kept);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x96a04, dyn_array_destroy_elem4_b, flags);
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}

// this-call: the engine object's members, then its parent part; a member whose
// destruction throws still lets the ones after it be destroyed.
GUEST_FUNCTION(0x99a60, object220_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, 0x24a1d8);
    Write32(ctx->esi + kCommandTable, 0x24a1d4);
    HostUnwindActionEnter(ctx, 0x912a0, ctx->esi);
    HostUnwindActionEnter(ctx, 0x924a0, ctx->esi + kUrl);
    HostUnwindActionEnter(ctx, 0x122a0, ctx->esi + kArray180);
    HostUnwindActionEnter(ctx, 0x122a0, ctx->esi + kArray192);
    HostUnwindActionEnter(ctx, 0x12000, ctx->esi + kStatus);
    CallThiscall(ctx, 0x99a8f, object_conditional_destroy, ctx->esi);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x99a9a, wide_string_destroy, ctx->esi + kStatus);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x99aa5, wide_string_array_destroy, ctx->esi + kArray192);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x99ab0, wide_string_array_destroy, ctx->esi + kArray180);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x99abb, url_destroy, ctx->esi + kUrl);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x99ac2, object104_g_destroy, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x99a30, object220_delete) {
    ObjectDeleteBody(ctx, DeletingRow{0x99a38, 0x99a46, 220, object220_destruct});
}

// cdecl (memory or 0): the engine object built in place over its parent part, with its
// own travel URL (an empty map text) and an empty status text; eax = the object. A
// failure after the parent part destroys that part.
GUEST_FUNCTION(0x9b740, object220_internal_construct) {
    ctx->eax = Stack(ctx, 4);
    if (ctx->eax == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->eax;
    // tree-check return-address: the constructor body at 0x999c0 has no entry of its own; it is part of this routine
    CallThiscall(ctx, 0x999dd, object104_g_construct, ctx->esi);
    HostUnwindActionEnter(ctx, 0x912a0, ctx->esi);
    Write32(ctx->esi, 0x24a1d8);
    Write32(ctx->esi + kCommandTable, 0x24a1d4);
    // tree-check return-address: in the same constructor body at 0x999c0, part of this routine
    CallThiscall(ctx, 0x99a04, url_construct, ctx->esi + kUrl, kEmptyWideText);
    Write32(ctx->esi + kStatus, 0);
    Write32(ctx->esi + kStatus + 4, 0);
    Write32(ctx->esi + kStatus + 8, 0);
    HostUnwindActionLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (sub-index, object) -> edx:eax = the object's table index (+4, 0 for no object)
// times 256, plus the sub-index sign-extended: one key per object for sub-indices 0..255.
// tree-check returns edx: the key's high word, as the 64-bit key comes back in edx:eax
GUEST_FUNCTION(0x9f6f0, object_cache_key) {
    uint32_t object = Arg(ctx, 1);
    uint64_t n = object != 0 ? Read32(object + 4) : 0;
    uint64_t key = n * 256 + static_cast<uint64_t>(static_cast<int64_t>(S32(Arg(ctx, 0))));
    ctx->eax = static_cast<uint32_t>(key);
    ctx->edx = static_cast<uint32_t>(key >> 32);
    return Ret(ctx);
}
