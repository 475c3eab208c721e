// Level actor joining: a viewport's actor found or spawned and bound to it, the actor a
// travel URL joins with (the join event, its starting state, the extra actors of the
// level's text block with their property lines, the arrival events), and the records that
// the join keeps: the join event's three strings and the list of block entries.
#include "runtime/kit/kit.h"
#include "runtime/kit/class_boilerplate.h"
#include "guest/engine/containers/common_sequences.h"

GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x122a0, wide_string_array_destroy);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x13640, wcs_append);
GUEST_EXTERN(0x13650, wcs_compare);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x154d0, field_iterator_next);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x31250, parse_line);
GUEST_EXTERN(0x30880, parse_value_text);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x44190, class_static_load);
GUEST_EXTERN(0x53b90, cast_to_actor3428_b);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x6a3d0, actor_link_to_holder);
GUEST_EXTERN(0x10ff00, url_get_option);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0xa3e00, map_find_string_key_nocase);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActor3428A{0x447f84, 0x71e80, 0x69d90, 0, kGamePackage};
constexpr ClassRef kActor3428{0x448bc0, 0xc9f10, 0xcbff0, 0, kGamePackage};
constexpr ClassRef kBaseActorClass{0x447f68, 0x71940, 0x69c80, 0, kGamePackage};
constexpr ClassRef kObjectRefProperty{0x385178, 0x49070, 0x47b00};

constexpr uint32_t kLogDeviceGlobal = 0x296190, kErrorDeviceGlobal = 0x296194, kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kNameEntries = 0x381030;
constexpr uint32_t kEmptyWideText = 0x2298a8, kNameFormat = 0x229994;
constexpr uint32_t kSourceFileText = 0x24bb5c, kArraySourceFileText = 0x2298e0;
constexpr uint32_t kLogEvent = 760, kJoinRefusedEvent = 767;

constexpr uint32_t kObjectFlags = 28, kObjectClass = 36;
constexpr uint32_t kLevelEngine = 56, kEngineClient = 64, kLevelActors = 40, kLevelActorCount = 44;
constexpr uint32_t kLevelTravelMap = 216, kLevelTravelMapCount = 220;
// Virtual slots: the level's spawn (byte offset 160), the actor's ready step (180), every
// object's event call (16), a property's text import (136), the allocator's free (8).
constexpr uint32_t kLevelSpawnSlot = 40, kActorReadySlot = 45, kEventCallSlot = 4, kImportTextSlot = 34,
                   kAllocatorFreeSlot = 2;
constexpr uint32_t kViewportName = 32, kViewportActor = 48;
constexpr uint32_t kActorName = 512, kActorViewport = 2480, kActorStartA = 2520, kActorStartB = 2524;
constexpr uint32_t kActorBoundFlags = 2704, kActorJoinFlags = 2708;
constexpr uint32_t kActorLocation = 620, kActorRotation = 632;
constexpr uint32_t kWorldNoDefaultBlock = 1680, kWorldJoinInstance = 1724;

uint32_t CountedText(uint32_t string) { return Read32(string + 4) == 0 ? kEmptyWideText : Read32(string); }
uint32_t NameText(uint32_t index) { return Read32(Read32(kNameEntries) + 4 * index) + 12; }
uint32_t ActorAt(uint32_t level, uint32_t i) { return Read32(Read32(level + kLevelActors) + 4 * i); }
bool BelowActorCount(uint32_t level, uint32_t i) { return S32(i) < S32(Read32(level + kLevelActorCount)); }

// A script event by the name index in its name global: the lookup, then the receiver's
// event call with the parameter block (or 0).
void SendEvent(GuestContext* ctx, uint32_t find_return, uint32_t call_return, uint32_t receiver, uint32_t name_global,
               uint32_t block) {
    CallThiscall(ctx, find_return, object_find_function_checked, receiver, Read32(name_global), 0u);
    CallThiscall(ctx, call_return, VirtualTarget(receiver, kEventCallSlot), receiver, ctx->eax, block, 0u);
}

// One more element of a DynArray by the array rule; returns the new element's address.
uint32_t AppendElement(GuestContext* ctx, uint32_t array, uint32_t size, uint32_t realloc_return) {
    DynArrayAppendIndex(ctx, array, size, realloc_return, dyn_array_realloc);
    return Read32(array) + size * ctx->eax;
}
}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// Binding a viewport to its actor

// this-call (level, viewport), ret 4. Try states: 1 around the search (its guard names
// 0x24c028), 2 around the spawn and set-up (0x24c014), 0 elsewhere (the routine's 0x24bfe4).
namespace guest {
static void level_bind_viewport_actor_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto spawn_call;
    if (entry == 2) goto final_set_up;
    GuardFrameEnter(ctx, 0x1a07d0, 12);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    if (Read32(Read32(ctx->esi + kLevelEngine) + kEngineClient) == 0)
        CallCdecl(ctx, 0xa3f8a, guest_assert_fail, 0x24c05cu, kSourceFileText, 582u);
    if (Read32(ctx->edi + kViewportActor) != 0)
        CallCdecl(ctx, 0xa3fa4, guest_assert_fail, 0x24c044u, kSourceFileText, 583u);
    SetTryState(ctx, 1);
    for (ctx->ebx = 0; BelowActorCount(ctx->esi, ctx->ebx); ++ctx->ebx) {
        const uint32_t actor = ActorAt(ctx->esi, ctx->ebx);
        if (actor != 0) {
            ClassGetInline(ctx, kActor3428A, 0xa3fca, 0xa3fd0);
            if (ClassChainHolds(ctx, Read32(actor + kObjectClass), ctx->eax) && Read32(actor + kActorViewport) == 0 &&
                Read32(actor + kActorName) == Read32(ctx->edi + kViewportName)) {
                Write32(ctx->edi + kViewportActor, actor);
                break;
            }
        }
        YieldCheck(ctx);
    }
    SetTryState(ctx, 0);
    SetTryState(ctx, 2);
    if (Read32(ctx->edi + kViewportActor) != 0) goto final_set_up;
    ClassGetInline(ctx, kActor3428A, 0xa4058, 0xa405e);
    ctx->ebx = ctx->eax;
    Push(ctx, 0);                      // exchange switch
    Push(ctx, 1);                      // no overlap test
    Push(ctx, 0);                      // template
    PushArgs(ctx, 0u, 0u, 0u);         // rotation
    PushArgs(ctx, 0xc3fa0000u, 0xc3960000u, 0x43960000u);  // location (-500, -300, 300), immediates
    PushArgs(ctx, 0u, 0u, 0u);         // name, owner, instigator
    Push(ctx, ctx->ebx);               // class
spawn_call:  // 0xa40c8: the thirteen spawn words pushed, esi = the level, edi = the viewport
    CallThiscall(ctx, 0xa40d2, VirtualTarget(ctx->esi, kLevelSpawnSlot), ctx->esi);
    Write32(ctx->edi + kViewportActor, ctx->eax);
    if (ctx->eax == 0) CallCdecl(ctx, 0xa40f6, guest_assert_fail, 0x2458d0u, kSourceFileText, 603u);
    ctx->eax = Read32(ctx->edi + kViewportActor);
    // The guest goes on after the assertion and would write the name through address 0.
    if (ctx->eax == 0) FailGuestState(ctx, 0xa3f50, "the viewport's spawned actor is 0");
    Write32(ctx->eax + kActorName, Read32(ctx->edi + kViewportName));
final_set_up:  // 0xa4142: esi = the level, edi = the viewport (its actor set)
    ctx->eax = Read32(ctx->edi + kViewportActor);
    Write32(ctx->eax + kObjectFlags, (Read32(ctx->eax + kObjectFlags) | 0x00300000u) & ~1u);
    Write32(ctx->eax + kActorViewport, ctx->edi);
    Write32(ctx->eax + kActorStartA, 1097);
    Write32(ctx->eax + kActorStartB, 5);
    Write8(ctx->eax + kActorBoundFlags, Read8(ctx->eax + kActorBoundFlags) | 1);
    CallThiscall(ctx, 0xa4180, VirtualTarget(ctx->eax, kActorReadySlot), ctx->eax, 0u, 1u);
    SetTryState(ctx, 0);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest

GUEST_FUNCTION(0xa3f50, level_bind_viewport_actor) { level_bind_viewport_actor_body(ctx, 0); }
GUEST_ENTRY(0xa40c8, level_bind_viewport_actor_a40c8) { level_bind_viewport_actor_body(ctx, 1); }
GUEST_ENTRY(0xa4142, level_bind_viewport_actor_a4142) { level_bind_viewport_actor_body(ctx, 2); }

// The pairs of the search's guard, the set-up's and the routine's. No catch and throw
// slots are given for them: the catch at ebp-24 and the throw at ebp-20, in the routine's
// 12 bytes of locals, as the level's other guarded routines keep them. The set-up's
// rethrow is 17 bytes, its throw returning to the name funclet behind it; that one is 7
// bytes, the push of its name and a jump into the tail of the routine's name funclet
// (0xa41bf), whose calls return there.
GUEST_RETHROW_FUNCLET(0xa400d, level_bind_viewport_actor_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xa4021, level_bind_viewport_actor_unwind_funclet, 0x24c028);
GUEST_RETHROW_FUNCLET(0xa4193, level_bind_viewport_actor_rethrow_funclet_a4193, -24, -20, eax, ecx, 0xa41a4);
GUEST_FUNCTION(0xa41a4, level_bind_viewport_actor_unwind_funclet_a41a4) {
    GuardUnwindInSharedTail(ctx, 0xa41bf, 0x24c014, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0xa41ab, level_bind_viewport_actor_rethrow_funclet_a41ab, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xa41bf, level_bind_viewport_actor_unwind_funclet_a41bf, 0x24bfe4);

// ---------------------------------------------------------------------------
// The join event's three strings

// this-call on the record, plain ret: the strings at +24, +12 and +0, in that order, under
// a frame whose state counts the strings still to go.
GUEST_FUNCTION(0xa77c0, wide_string_triple_destroy) {
    GuardFrameEnterNoFp(ctx, 0x1a0873);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 0x14, 1);
    CallThiscall(ctx, 0xa77e9, wide_string_destroy, ctx->esi + 24);
    SetStack(ctx, 0x14, 0);
    CallThiscall(ctx, 0xa77f6, wide_string_destroy, ctx->esi + 12);
    SetStack(ctx, 0x14, 0xFFFFFFFF);
    CallThiscall(ctx, 0xa7803, wide_string_destroy, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// Block entries: {+0 actor, +4 entry name, +16 property lines (counted wide strings)}

namespace guest {
namespace {
constexpr uint32_t kEntryBytes = 28, kEntryActor = 0, kEntryName = 4, kEntryLines = 16, kLineBytes = 12;
}  // namespace
}  // namespace guest

// this-call on an entry, plain ret: its lines, then its name.
GUEST_FUNCTION(0xa8500, join_spawn_entry_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0xa850b, wide_string_array_destroy, ctx->esi + kEntryLines);
    CallThiscall(ctx, 0xa8514, wide_string_destroy, ctx->esi + kEntryName);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (entry list, index, count), ret 8: the entries destroyed from the first to the
// last, then removed. esi = the list, edi = the index, ebx = the count throughout.
namespace guest {
static void join_spawn_entry_array_remove_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto second_assertion_call;
    if (entry == 2) goto third_assertion;
    if (entry == 3) goto destroy_entries;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    ctx->ebx = Stack(ctx, 0x14);
    if (S32(ctx->edi) < 0) CallCdecl(ctx, 0xa8572, guest_assert_fail, 0x2298d4u, kArraySourceFileText, 501u);
    if (S32(ctx->edi) <= S32(Read32(ctx->esi + 4))) goto third_assertion;
    PushArgs(ctx, kArraySourceFileText, 502u);
second_assertion_call:  // 0xa8581: line 502 and the file text pushed
    Push(ctx, 0x2298c4);
    Call(ctx, 0xa858b, guest_assert_fail);
    ctx->esp += 12;
third_assertion:  // 0xa8587 joins here
    if (S32(ctx->edi + ctx->ebx) > S32(Read32(ctx->esi + 4)))
        CallCdecl(ctx, 0xa85a8, guest_assert_fail, 0x2298acu, kArraySourceFileText, 503u);
destroy_entries:  // 0xa85aa
    // A range outside the list (reported above) or a negative count: destroying or moving
    // entries past the list's end would corrupt whatever lies behind it, so it changes
    // nothing.
    if (S32(ctx->edi) < 0 || S32(ctx->ebx) < 0 ||
        static_cast<int64_t>(ctx->edi) + ctx->ebx > static_cast<int64_t>(S32(Read32(ctx->esi + 4))))
        goto done;
    if (S32(ctx->ebx) > 0) {
        for (uint32_t i = 0; i < ctx->ebx; ++i) {
            CallThiscall(ctx, 0xa85c3, join_spawn_entry_destroy, Read32(ctx->esi) + kEntryBytes * (ctx->edi + i));
            YieldCheck(ctx);
        }
    }
    CallThiscall(ctx, 0xa85d8, dyn_array_remove, ctx->esi, ctx->edi, ctx->ebx, kEntryBytes);
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest

GUEST_FUNCTION(0xa8550, join_spawn_entry_array_remove) { join_spawn_entry_array_remove_body(ctx, 0); }
GUEST_ENTRY(0xa8581, join_spawn_entry_array_remove_a8581) { join_spawn_entry_array_remove_body(ctx, 1); }
// Inside the second assertion's call instruction; it runs into the third assertion.
GUEST_ENTRY(0xa8587, join_spawn_entry_array_remove_a8587) { join_spawn_entry_array_remove_body(ctx, 2); }
// Inside an instruction of the third assertion; it runs into the destroy loop.
GUEST_ENTRY(0xa85aa, join_spawn_entry_array_remove_a85aa) { join_spawn_entry_array_remove_body(ctx, 3); }

// ---------------------------------------------------------------------------
// The join event

// this-call (actor1548 instance, portal string, options string, error string, class,
// existing actor), ret 20 -> eax = the block's result word. The 48-byte block lies on the
// guest stack: three strings (portal, options, error), class, existing actor, result; its
// strings are destroyed when an exception leaves the event.
GUEST_FUNCTION(0xa8420, join_event_44864c_call) {
    const uint32_t args = ctx->esp + 4;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= 48;
    const uint32_t block = ctx->esp;
    for (uint32_t i = 0; i < 48; i += 4) Write32(block + i, 0);
    HostUnwindActionEnter(ctx, 0xa77c0, block);
    CallThiscall(ctx, 0xa8462, wide_string_assign, block, Read32(args));
    CallThiscall(ctx, 0xa8472, wide_string_assign, block + 12, Read32(args + 4));
    CallThiscall(ctx, 0xa8482, wide_string_assign, block + 24, Read32(args + 8));
    Write32(block + 36, Read32(args + 12));
    Write32(block + 40, Read32(args + 16));
    SendEvent(ctx, 0xa84a4, 0xa84b6, ctx->esi, 0x44864c, block);
    CallThiscall(ctx, 0xa84c6, wide_string_assign, Read32(args + 8), block + 24);
    HostUnwindActionLeave(ctx);
    ctx->edi = Read32(block + 44);
    CallThiscall(ctx, 0xa84d8, wide_string_triple_destroy, block);
    ctx->eax = ctx->edi;
    ctx->esp += 48;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 20);
}

// ---------------------------------------------------------------------------
// Joining a viewport's actor from a travel URL

namespace guest {
namespace {
// The frame below ebp (above it: viewport +8, byte +12, URL +16, error string +20, reuse
// flag +24). The host guard and the list's unwind step lie below the saved ebx, esi, edi.
constexpr uint32_t kJoinViewport = 8, kJoinByte = 12, kJoinUrl = 16, kJoinError = 20, kJoinReuse = 24;
constexpr uint32_t kOptionsChars = 1024, kBufferChars = 256;
constexpr uint32_t kOptionsText = 0x800, kClassName = 0xa00, kEntryNameText = 0xc00, kLineText = 0xe00,
                   kEntries = 0xe0c, kCursor = 0xe10, kSavedVectors = 0xe64, kSavedByte = 0xe68,
                   kOldCount = 0xe6c, kGrew = 0xe70, kJoinActor = 0xe74, kJoinClass = 0xe78, kExisting = 0xe7c,
                   kOptionsString = 0xe88, kPortalString = 0xe94, kKeyString = 0xea0, kParamWord = 0xea4,
                   kIterator = 0xeac, kCurrentEntry = 0xeb0, kEntryIndex = 0xeb4, kLineIndex = 0xeb8,
                   kElementIndex = 0xebc, kValueText = 0xec0, kJoinLocals = 0xec0;
constexpr uint32_t kSavedVectorOffsets[7] = {620, 648, 660, 672, 684, 696, 708};
constexpr uint32_t kActorSavedByte = 452, kActorStateByte = 453, kActorJoinByte = 454;
constexpr uint32_t kUrlOptions = 40, kUrlOptionCount = 44, kUrlPortal = 52;
constexpr uint32_t kClassOption = 0x2357c8, kBlockOption = 0x2357bc, kBlockTerminator = 0x24c5fc;
constexpr uint32_t kDefaultBlockName = 0x448ff0, kStartupWordA = 0x477d70, kStartupWordB = 0x477d74;
constexpr uint32_t kPropertyFlags = 62, kPropertyName = 32, kPropertyDimension = 52, kPropertyElementSize = 56,
                   kPropertyOffset = 72, kPropertyReferenced = 92, kNextField = 44, kFirstChild = 56;
constexpr uint16_t kSpace = 0x20, kUnderscore = 0x5f, kLeftBracket = 0x5b, kRightBracket = 0x5d, kEquals = 0x3d;

uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
uint32_t LocalWord(GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp - offset); }
void SetLocal(GuestContext* ctx, uint32_t offset, uint32_t v) { Write32(ctx->ebp - offset, v); }
uint32_t EntryAt(GuestContext* ctx, uint32_t i) { return LocalWord(ctx, kEntries) + kEntryBytes * i; }

bool IsNameChar(uint16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == kUnderscore;
}
// The characters of a zero-terminated wide text, counted up to `limit` at most.
uint32_t BoundedLength(uint32_t text, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && Read16(text + 2 * n) != 0) ++n;
    return n;
}

// A class given by name with a base class, loaded with the flags.
void LoadClass(GuestContext* ctx, uint32_t ret, uint32_t base, uint32_t name, uint32_t flags) {
    CallCdecl(ctx, ret, class_static_load, base, 0u, name, 0u, flags, 0u);
}
}  // namespace

static void level_join_actor_from_url_body(GuestContext* ctx, int entry) {
    uint32_t actor = 0, text = 0;
    if (entry == 1) goto block_text_chosen;
    if (entry == 2) goto spawn_extra_actor;
    if (entry == 3) goto test_property;
    FramePointerEnter(ctx, kJoinLocals);
    ctx->esi = ctx->ecx;
    for (uint32_t i = 0; i < 12; i += 4) Write32(Local(ctx, kEntries) + i, 0);
    HostGuardEnter(ctx, 0x24c5cc);
    HostUnwindListDestroyEnter(ctx, 0xa8550, Local(ctx, kEntries));
    CallThiscall(ctx, 0xa86b4, wide_string_assign_text, Read32(ctx->ebp + kJoinError), kEmptyWideText);

    // The class: the URL's class option, else the two default names, all under Actor3428.
    CallThiscall(ctx, 0xa86c6, url_get_option, Read32(ctx->ebp + kJoinUrl), kClassOption, 0u);
    ctx->edi = ctx->eax;
    SetLocal(ctx, kJoinClass, 0);
    if (ctx->edi != 0) {
        ClassGetInline(ctx, kActor3428, 0xa86e2, 0xa86ee);
        LoadClass(ctx, 0xa8704, ctx->eax, ctx->edi, 2);
        SetLocal(ctx, kJoinClass, ctx->eax);
    }
    if (LocalWord(ctx, kJoinClass) == 0) {
        ClassGetInline(ctx, kActor3428, 0xa871e, 0xa872a);
        LoadClass(ctx, 0xa8740, ctx->eax, 0x24c838, 2);
        SetLocal(ctx, kJoinClass, ctx->eax);
    }
    if (LocalWord(ctx, kJoinClass) == 0) {
        ClassGetInline(ctx, kActor3428, 0xa875a, 0xa8766);
        LoadClass(ctx, 0xa877c, ctx->eax, 0x24c81c, 2);
        SetLocal(ctx, kJoinClass, ctx->eax);
    }
    if (LocalWord(ctx, kJoinClass) == 0) {
        CallCdecl(ctx, 0xa879a, localize_in_section_a, 0x24c80cu, 0x29718cu, 0u);
        CallCdecl(ctx, 0xa87ac, output_device_logf, Read32(kErrorDeviceGlobal), kNameFormat, ctx->eax);
    }

    // The joined options: a separator before each option. The URL comes from a travel
    // command the player may type: an option that would not fit the 1,023 characters is
    // left out with the rest, and the first one left out is named in one log line.
    {
        for (uint32_t i = 0; i < 2 * kOptionsChars; i += 4) Write32(Local(ctx, kOptionsText) + i, 0);
        uint32_t length = 0;
        const uint32_t separator_length = BoundedLength(0x245948, kOptionsChars);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(Read32(ctx->ebp + kJoinUrl) + kUrlOptionCount)); ++ctx->ebx) {
            const uint32_t option = Read32(Read32(ctx->ebp + kJoinUrl) + kUrlOptions) + kLineBytes * ctx->ebx;
            const uint32_t option_text = CountedText(option);
            const uint32_t added = separator_length + BoundedLength(option_text, kOptionsChars);
            if (length + added > kOptionsChars - 1) {
                CallCdecl(ctx, 0xa882a, output_device_logf, Read32(kLogDeviceGlobal), kNameFormat, option_text);
                break;
            }
            CallCdecl(ctx, 0xa8804, wcs_append, Local(ctx, kOptionsText), 0x245948u);
            CallCdecl(ctx, 0xa8818, wcs_append, Local(ctx, kOptionsText), option_text);
            length += added;
            YieldCheck(ctx);
        }
    }
    SetLocal(ctx, kOldCount, Read32(ctx->esi + kLevelActorCount));

    // The existing actor offered for reuse: the first of the chosen class (any, with none).
    SetLocal(ctx, kExisting, 0);
    if (Read32(ctx->ebp + kJoinReuse) != 0) {
        for (ctx->ebx = 0; BelowActorCount(ctx->esi, ctx->ebx); ++ctx->ebx) {
            ctx->edi = ActorAt(ctx->esi, ctx->ebx);
            if (ctx->edi != 0 && ClassChainHolds(ctx, Read32(ctx->edi + kObjectClass), LocalWord(ctx, kJoinClass))) {
                CallCdecl(ctx, 0xa8886, cast_to_actor3428_b, ctx->edi);
                SetLocal(ctx, kExisting, ctx->eax);
                break;
            }
            YieldCheck(ctx);
        }
    }

    // The join event on the world's actor1548 instance. A world actor without one (the map
    // load makes it only when the level asks for it) refuses, as a refusing script does.
    CallThiscall(ctx, 0xa88a2, wide_string_construct_text, Local(ctx, kOptionsString), Local(ctx, kOptionsText));
    CallThiscall(ctx, 0xa88bc, wide_string_construct_text, Local(ctx, kPortalString),
                 CountedText(Read32(ctx->ebp + kJoinUrl) + kUrlPortal));
    CallThiscall(ctx, 0xa88c8, checked_member_cast, ctx->esi);
    ctx->ecx = Read32(ctx->eax + kWorldJoinInstance);
    ctx->eax = 0;
    if (ctx->ecx != 0) {
        CallThiscall(ctx, 0xa88f2, join_event_44864c_call, ctx->ecx, Local(ctx, kPortalString),
                     Local(ctx, kOptionsString), Read32(ctx->ebp + kJoinError), LocalWord(ctx, kJoinClass),
                     LocalWord(ctx, kExisting));
    }
    SetLocal(ctx, kJoinActor, ctx->eax);
    CallThiscall(ctx, 0xa8900, wide_string_destroy, Local(ctx, kPortalString));
    CallThiscall(ctx, 0xa890c, wide_string_destroy, Local(ctx, kOptionsString));
    if (LocalWord(ctx, kJoinActor) == 0) {
        CallCdecl(ctx, 0xa8936, output_device_logf_event, Read32(kLogDeviceGlobal), kJoinRefusedEvent, 0x24c7e8u,
                  CountedText(Read32(ctx->ebp + kJoinError)));
        ctx->eax = 0;
        goto leave;
    }

    // Starting state, the saved vectors and byte first.
    actor = LocalWord(ctx, kJoinActor);
    SetLocal(ctx, kGrew, Read32(ctx->esi + kLevelActorCount) != LocalWord(ctx, kOldCount) ? 1 : 0);
    for (uint32_t v = 0; v < 7; ++v)
        for (uint32_t w = 0; w < 12; w += 4)
            Write32(Local(ctx, kSavedVectors) + 12 * v + w, Read32(actor + kSavedVectorOffsets[v] + w));
    Write8(Local(ctx, kSavedByte), Read8(actor + kActorSavedByte));
    CallThiscall(ctx, 0xa8992, actor_link_to_holder, actor, Read32(ctx->ebp + kJoinViewport));
    actor = LocalWord(ctx, kJoinActor);
    Write8(actor + kActorJoinByte, Read8(ctx->ebp + kJoinByte));
    Write32(actor + kActorBoundFlags, Read32(actor + kActorBoundFlags) | 1);
    Write32(actor + kActorJoinFlags, Read32(actor + kActorJoinFlags) | 1);
    Write8(actor + kActorStateByte, 4);
    Write32(actor + kActorStartA, 0x480C);
    Write32(actor + kActorStartB, 5);
    SendEvent(ctx, 0xa89f6, 0xa8a08, actor, 0x448718, 0);

    // The block text: the block option (the default block name when there is none) looked
    // up in the travel map, else the map's first pair unless the world says no.
    ctx->eax = 0;
    if (LocalWord(ctx, kGrew) != 0) {
        ctx->edi = Read32(kDefaultBlockName + 4) != 0 ? Read32(kDefaultBlockName) : kEmptyWideText;
        CallThiscall(ctx, 0xa8a36, url_get_option, Read32(ctx->ebp + kJoinUrl), kBlockOption, ctx->edi);
        ctx->ebx = 0;
        if (ctx->eax != 0) {
            CallThiscall(ctx, 0xa8a4e, wide_string_construct_text, Local(ctx, kKeyString), ctx->eax);
            CallThiscall(ctx, 0xa8a60, map_find_string_key_nocase, ctx->esi + kLevelTravelMap, Local(ctx, kKeyString));
            if (ctx->eax != 0) ctx->ebx = CountedText(ctx->eax);
            CallThiscall(ctx, 0xa8a80, wide_string_destroy, Local(ctx, kKeyString));
        }
        if (ctx->ebx == 0) {
            CallThiscall(ctx, 0xa8a98, checked_member_cast, ctx->esi);
            if (Read8(ctx->eax + kWorldNoDefaultBlock) == 0 && S32(Read32(ctx->esi + kLevelTravelMapCount)) > 0)
                ctx->ebx = CountedText(Read32(ctx->esi + kLevelTravelMap) + 16);
        }
        ctx->eax = ctx->ebx;
    }

block_text_chosen:  // 0xa8b4e: eax = the block text (0 for none), esi = the level
    SetLocal(ctx, kCursor, ctx->eax);
    // The entry list begins here, empty (its words were cleared at the start as well, so
    // that the unwind step and a refusal find an empty list before this point).
    for (uint32_t i = 0; i < 12; i += 4) Write32(Local(ctx, kEntries) + i, 0);
    SetLocal(ctx, kCurrentEntry, 0xFFFFFFFF);

    // Reading the block: per entry its class and name, its actor, then its lines up to the
    // terminator line.
next_header:
    if (LocalWord(ctx, kCursor) == 0) goto apply_lines;
    CallCdecl(ctx, 0xa8b7a, parse_value_text, LocalWord(ctx, kCursor), kClassOption, Local(ctx, kClassName),
              kBufferChars);
    if (ctx->eax == 0) goto apply_lines;
    CallCdecl(ctx, 0xa8b9a, parse_value_text, LocalWord(ctx, kCursor), kBlockOption, Local(ctx, kEntryNameText),
              kBufferChars);
    if (ctx->eax == 0) goto apply_lines;
    if (Read32(kStartupWordA) != 0 || Read32(kStartupWordB) != 0) {
        CallCdecl(ctx, 0xa8bc4, output_device_logf, Read32(kLogDeviceGlobal), 0x24c780u);
        Write32(kStartupWordA, 0);
        Write32(kStartupWordB, 0);
    }
    actor = LocalWord(ctx, kJoinActor);
    Write32(actor + kActorJoinFlags, Read32(actor + kActorJoinFlags) & ~1u);
    CallCdecl(ctx, 0xa8bf6, output_device_logf, Read32(kLogDeviceGlobal), 0x24c730u, Local(ctx, kClassName));
    ClassGetInline(ctx, kBaseActorClass, 0xa8c0e, 0xa8c1a);
    LoadClass(ctx, 0xa8c34, ctx->eax, Local(ctx, kClassName), 0x22);
    ctx->ebx = ctx->eax;
    if (ctx->ebx == 0) {
        CallCdecl(ctx, 0xa8c56, output_device_logf_event, Read32(kLogDeviceGlobal), kLogEvent, 0x24c6c8u,
                  Local(ctx, kClassName));
        SetLocal(ctx, kCurrentEntry, 0xFFFFFFFF);
        goto header_lines;
    }
    ClassGetInline(ctx, kActor3428, 0xa8c7a, 0xa8c86);
    if (ClassChainHolds(ctx, ctx->ebx, ctx->eax)) {
        ctx->edi = LocalWord(ctx, kJoinActor);
        goto append_entry;
    }

spawn_extra_actor:  // 0xa8cbf: ebx = the entry's class (no Actor3428 in its chain), esi = the level
    actor = LocalWord(ctx, kJoinActor);
    Push(ctx, 0);  // exchange switch
    Push(ctx, 1);  // no overlap test
    Push(ctx, 0);  // template
    for (uint32_t w = 12; w > 0; w -= 4) Push(ctx, Read32(actor + kActorRotation + w - 4));
    for (uint32_t w = 12; w > 0; w -= 4) Push(ctx, Read32(actor + kActorLocation + w - 4));
    PushArgs(ctx, ctx->ebx, 0u, actor, 0u);  // class, name, owner, instigator
    CallThiscall(ctx, 0xa8d1c, VirtualTarget(ctx->esi, kLevelSpawnSlot), ctx->esi);
    ctx->edi = ctx->eax;
    if (ctx->edi == 0) {
        CallCdecl(ctx, 0xa8d40, output_device_logf_event, Read32(kLogDeviceGlobal), kLogEvent, 0x24c658u,
                  Local(ctx, kClassName));
        SetLocal(ctx, kCurrentEntry, 0xFFFFFFFF);
        goto header_lines;
    }
    CallCdecl(ctx, 0xa8d5c, output_device_logf_event, Read32(kLogDeviceGlobal), kLogEvent, 0x24c600u);

append_entry:  // edi = the entry's actor
    {
        const uint32_t index = Read32(Local(ctx, kEntries) + 4);
        const uint32_t e = AppendElement(ctx, Local(ctx, kEntries), kEntryBytes, 0xa8d9a);
        for (uint32_t i = 0; i < kEntryBytes; i += 4) Write32(e + i, 0);
        Write32(e + kEntryActor, ctx->edi);
        CallThiscall(ctx, 0xa8dc2, wide_string_construct_text, e + kEntryName, Local(ctx, kEntryNameText));
        SetLocal(ctx, kCurrentEntry, index);
    }

header_lines:  // the header line and the one after it
    CallCdecl(ctx, 0xa8de0, parse_line, Local(ctx, kCursor), Local(ctx, kLineText), kBufferChars, 1u);
    CallCdecl(ctx, 0xa8df6, parse_line, Local(ctx, kCursor), Local(ctx, kLineText), kBufferChars, 1u);
    for (;;) {
        CallCdecl(ctx, 0xa8e0c, parse_line, Local(ctx, kCursor), Local(ctx, kLineText), kBufferChars, 1u);
        if (ctx->eax == 0) break;
        CallCdecl(ctx, 0xa8e28, wcs_compare, Local(ctx, kLineText), kBlockTerminator);
        if (ctx->eax == 0) break;
        if (LocalWord(ctx, kCurrentEntry) != 0xFFFFFFFF) {
            const uint32_t lines = EntryAt(ctx, LocalWord(ctx, kCurrentEntry)) + kEntryLines;
            const uint32_t line = AppendElement(ctx, lines, kLineBytes, 0xa8e6a);
            for (uint32_t i = 0; i < kLineBytes; i += 4) Write32(line + i, 0);
            CallThiscall(ctx, 0xa8e8a, wide_string_construct_text, line, Local(ctx, kLineText));
        }
        YieldCheck(ctx);
    }
    YieldCheck(ctx);
    goto next_header;

    // Applying the lines, entry by entry, once every entry's actor is known.
apply_lines:
    SetLocal(ctx, kEntryIndex, 0);
next_entry:
    if (S32(LocalWord(ctx, kEntryIndex)) >= S32(Read32(Local(ctx, kEntries) + 4))) goto announce;
    SetLocal(ctx, kLineIndex, 0);
next_line:
    {
        const uint32_t e = EntryAt(ctx, LocalWord(ctx, kEntryIndex));
        if (S32(LocalWord(ctx, kLineIndex)) >= S32(Read32(e + kEntryLines + 4))) {
            SetLocal(ctx, kEntryIndex, LocalWord(ctx, kEntryIndex) + 1);
            YieldCheck(ctx);
            goto next_entry;
        }
        text = CountedText(Read32(e + kEntryLines) + kLineBytes * LocalWord(ctx, kLineIndex));
    }
    while (Read16(text) == kSpace) text += 2;
    {
        uint32_t n = 0;
        for (; IsNameChar(Read16(text)) && n < kBufferChars - 1; ++n, text += 2)
            Write16(Local(ctx, kLineText) + 2 * n, Read16(text));
        Write16(Local(ctx, kLineText) + 2 * n, 0);
    }
    SetLocal(ctx, kElementIndex, 0);
    if (Read16(text) == kLeftBracket) {
        text += 2;
        CallCdecl(ctx, 0xa8f40, wcs_to_int, text);
        SetLocal(ctx, kElementIndex, ctx->eax);
        while (Read16(text) >= '0' && Read16(text) <= '9') text += 2;
        if (Read16(text) != kRightBracket) goto line_done;
        text += 2;
    }
    if (Read16(text) != kEquals) goto line_done;
    SetLocal(ctx, kValueText, text + 2);
    actor = Read32(EntryAt(ctx, LocalWord(ctx, kEntryIndex)) + kEntryActor);
    {
        const uint32_t cls = Read32(actor + kObjectClass);
        SetLocal(ctx, kIterator, cls);
        Write32(Local(ctx, kIterator) + 4, cls != 0 ? Read32(cls + kFirstChild) : 0);
        CallThiscall(ctx, 0xa8fb0, field_iterator_next, Local(ctx, kIterator));
    }
walk_property:
    if (Read32(Local(ctx, kIterator) + 4) == 0) goto line_done;

test_property:  // 0xa8ffc: the iterator's current property tested against the name and index in the frame
    ctx->edi = Read32(Local(ctx, kIterator) + 4);
    if ((Read8(ctx->edi + kPropertyFlags) & 1) == 0) goto next_property;
    CallCdecl(ctx, 0xa9020, wcs_compare_nocase, NameText(Read32(ctx->edi + kPropertyName)), Local(ctx, kLineText));
    if (ctx->eax != 0) goto next_property;
    if (S32(LocalWord(ctx, kElementIndex)) >= S32(Read32(ctx->edi + kPropertyDimension))) goto next_property;
    actor = Read32(EntryAt(ctx, LocalWord(ctx, kEntryIndex)) + kEntryActor);
    ctx->ebx = actor + Read32(ctx->edi + kPropertyOffset) +
               LocalWord(ctx, kElementIndex) * Read32(ctx->edi + kPropertyElementSize);
    ClassGetInline(ctx, kObjectRefProperty, 0xa9068, 0xa9074);
    if (ClassChainHolds(ctx, Read32(ctx->edi + kObjectClass), ctx->eax)) {
        ClassGetInline(ctx, kBaseActorClass, 0xa908e, 0xa909a);
        if (ClassChainHolds(ctx, Read32(ctx->edi + kPropertyReferenced), ctx->eax)) {
            for (uint32_t i = 0; S32(i) < S32(Read32(Local(ctx, kEntries) + 4)); ++i) {
                CallCdecl(ctx, 0xa90d0, wcs_compare_nocase, CountedText(EntryAt(ctx, i) + kEntryName),
                          LocalWord(ctx, kValueText));
                if (ctx->eax == 0) {
                    Write32(ctx->ebx, Read32(EntryAt(ctx, i) + kEntryActor));
                    break;
                }
                YieldCheck(ctx);
            }
            goto next_property;
        }
    }
    CallThiscall(ctx, 0xa9110, VirtualTarget(ctx->edi, kImportTextSlot), ctx->edi, LocalWord(ctx, kValueText),
                 ctx->ebx, 0u);
next_property:
    Write32(Local(ctx, kIterator) + 4, Read32(Read32(Local(ctx, kIterator) + 4) + kNextField));
    CallThiscall(ctx, 0xa912a, field_iterator_next, Local(ctx, kIterator));
    YieldCheck(ctx);
    goto walk_property;
line_done:
    SetLocal(ctx, kLineIndex, LocalWord(ctx, kLineIndex) + 1);
    YieldCheck(ctx);
    goto next_line;

    // The arrival: the entries' first start events, the instance's first notification, the
    // entries' and the actor's second start events, the instance's second notification.
announce:
    for (ctx->ebx = Read32(Local(ctx, kEntries) + 4); S32(ctx->ebx) > 0; --ctx->ebx) {
        SendEvent(ctx, 0xa915c, 0xa916e, Read32(EntryAt(ctx, ctx->ebx - 1) + kEntryActor), 0x448718, 0);
        YieldCheck(ctx);
    }
    SetLocal(ctx, kParamWord, LocalWord(ctx, kJoinActor));
    CallThiscall(ctx, 0xa918a, checked_member_cast, ctx->esi);
    SendEvent(ctx, 0xa91a6, 0xa91b8, Read32(ctx->eax + kWorldJoinInstance), 0x448578, Local(ctx, kParamWord));
    for (ctx->ebx = Read32(Local(ctx, kEntries) + 4); S32(ctx->ebx) > 0; --ctx->ebx) {
        SendEvent(ctx, 0xa91e4, 0xa91f6, Read32(EntryAt(ctx, ctx->ebx - 1) + kEntryActor), 0x448714, 0);
        YieldCheck(ctx);
    }
    SendEvent(ctx, 0xa921a, 0xa922c, LocalWord(ctx, kJoinActor), 0x448714, 0);
    SetLocal(ctx, kParamWord, LocalWord(ctx, kJoinActor));
    CallThiscall(ctx, 0xa923a, checked_member_cast, ctx->esi);
    SendEvent(ctx, 0xa9256, 0xa9268, Read32(ctx->eax + kWorldJoinInstance), 0x448698, Local(ctx, kParamWord));

    actor = LocalWord(ctx, kJoinActor);
    if (Read32(ctx->ebp + kJoinReuse) != 0) {
        for (uint32_t v = 0; v < 7; ++v)
            for (uint32_t w = 0; w < 12; w += 4)
                Write32(actor + kSavedVectorOffsets[v] + w, Read32(Local(ctx, kSavedVectors) + 12 * v + w));
        Write8(actor + kActorSavedByte, Read8(Local(ctx, kSavedByte)));
    }
    Write32(actor + kActorJoinFlags, Read32(actor + kActorJoinFlags) | 1);
    ctx->eax = actor;

leave:  // eax = the result
    ctx->edi = ctx->eax;
    HostUnwindListDestroyLeave(ctx);
    CallThiscall(ctx, 0xa92d2, join_spawn_entry_array_remove, Local(ctx, kEntries), 0u,
                 Read32(Local(ctx, kEntries) + 4));
    if (LocalWord(ctx, kEntries) != 0) {
        const uint32_t allocator = Read32(kAllocatorGlobal);
        CallThiscall(ctx, 0xa92f0, VirtualTarget(allocator, kAllocatorFreeSlot), allocator, LocalWord(ctx, kEntries));
    }
    HostGuardLeave(ctx);
    ctx->eax = ctx->edi;
    FramePointerLeave(ctx);
    return Ret(ctx, 20);
}
}  // namespace guest

GUEST_FUNCTION(0xa8660, level_join_actor_from_url) { level_join_actor_from_url_body(ctx, 0); }
GUEST_ENTRY(0xa8b4e, level_join_actor_from_url_a8b4e) { level_join_actor_from_url_body(ctx, 1); }
GUEST_ENTRY(0xa8cbf, level_join_actor_from_url_a8cbf) { level_join_actor_from_url_body(ctx, 2); }
GUEST_ENTRY(0xa8ffc, level_join_actor_from_url_a8ffc) { level_join_actor_from_url_body(ctx, 3); }

// The routine's guard pair: no catch and throw slots are known for it, and nothing reaches
// it (the routine runs under a host guard).
GUEST_UNTRANSLATED_ENTRY(0xa9366, level_join_actor_from_url_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa937d, level_join_actor_from_url_unwind_funclet);
