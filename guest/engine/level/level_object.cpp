// The level object: the classes object128_a (the level's base) and object5020 (the level),
// their construction and destruction, the statistics counters and text, the serialisers of
// the level, its link records and object-reference arrays, the console commands, and the
// distance entries that the tick pass sorts its actors by.
// The guarded routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text when an exception passes, and the funclet entries
// stay untranslated (nothing reaches them). The registrations' and the array destructor's
// frame handlers are not known either (0 in their rows), nor the class flags of the two
// classes: the flags word 0x4084004 that their table gives is the object flags that every
// registration passes, and no other record gives the class flags, so the rows pass 0.
// The constructors' unwinding frames (the runtime's, which destroy the members already
// built when a step fails) have no handler addresses either and are left out: nothing is
// destroyed when a construction step raises. Return addresses are chosen inside each routine.
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/serialisation/record_array_serialiser.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11780, dyn_array_destroy_elem4);
GUEST_EXTERN(0x11830, record44_construct);
GUEST_EXTERN(0x11680, record44_add_sample);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x12080, wide_string_append_text);
GUEST_EXTERN(0x122a0, wide_string_array_destroy);
GUEST_EXTERN(0x12310, wide_string_array_serialize);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x21f90, wide_string_find);
GUEST_EXTERN(0x23a80, wide_string_concat);
GUEST_EXTERN(0x23b30, wide_string_to_upper);
GUEST_EXTERN(0x26830, wide_string_left);
GUEST_EXTERN(0x26880, wide_string_mid);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x30eb0, parse_command_word);
GUEST_EXTERN(0x31840, parse_token_to_string);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x38ae0, map_rehash_b);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x59010, dyn_array_destroy_elem4_d_59010);
GUEST_EXTERN(0x924a0, url_destroy);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x964b0, object_ref_array_add);
GUEST_EXTERN(0x96520, object_ref_array_empty);
GUEST_EXTERN(0x98600, string_map_set);
GUEST_EXTERN(0x986e0, string_map_assign);
GUEST_EXTERN(0x997d0, string_map_serialize);
GUEST_EXTERN(0x9b750, string_map_destroy);
GUEST_EXTERN(0x1104b0, url_serialize);
GUEST_EXTERN(0x110580, url_construct);
GUEST_EXTERN(0x110650, url_parse);
GUEST_EXTERN(0x18fc22, crt_vector_destructor_iterator);
GUEST_EXTERN(0x18fc82, crt_eh_vector_constructor_iterator);
GUEST_EXTERN(0xa9830, link_record_serialize);
GUEST_EXTERN(0xaa740, link_record_array_serialize);
GUEST_EXTERN(0xaa890, object_ref_array_serialize_aa890);
GUEST_EXTERN(0xaa9c0, dyn_array_destroy_elem28_aa9c0);
GUEST_EXTERN(0xaac70, object_ref_array_serialize_cond);
GUEST_EXTERN(0xaad10, stat_history_destroy_forward);
GUEST_EXTERN(0xaad20, object128_a_serialize);
GUEST_EXTERN(0xab130, object128_a_destruct);
GUEST_EXTERN(0xab1a0, object128_a_construct);
GUEST_EXTERN(0xab5c0, level_destruct);

namespace guest {
namespace {
// Classes.
constexpr uint32_t kLevelPackageText = 0x230498;
constexpr ClassRef kObject128A{0x448b84, 0xa9940, 0xa9a00, 0, kLevelPackageText};
constexpr ClassRef kObject5020{0x448b88, 0xab6e0, 0xa9e50, 0, kLevelPackageText};
constexpr ClassRef kActor1848{0x447f7c, 0x71d00, 0x7b970, 0, kLevelPackageText};
constexpr uint32_t kLevelSourceText = 0x24c9e0;
constexpr ClassRow kObject128ARow{kObject128A, kRootClass, kRootClass, 128, 0, 0x24ca0e, 0x119a0,
                                  kNoStaticConstructor, 0, kLevelSourceText, 82};
constexpr ClassRow kObject5020Row{kObject5020, kObject128A, kRootClass, 5020, 0, 0x24cef2, 0xab6d0,
                                  kNoStaticConstructor, 0, kLevelSourceText, 247};
// The registration and the link give no return addresses: their calls push the routine's
// entry, except those behind an entry inside it, which return behind that entry: the
// level's assertion behind its result test at 0xab72f returns at 0xab74f (the test, the
// try-level store, the branch and the three pushes come before its call), and the link's final step at 0xa9f44 (the
// call of objects_initialised_get there returns at 0xa9f49; the metaclass's registration
// and link, chosen at 0xa9f58 and 0xa9f5c, before the next routine at 0xa9f60).
constexpr ClassRegisterReturns kObject5020RegisterReturns{0xab6e0, 0xab6e0, 0xab74f};
constexpr uint32_t kL = 0xa9e50;
constexpr ClassLinkReturns kObject5020LinkReturns{kL, kL, kL, kL, kL, kL, kL, kL, 0xa9f49, 0xa9f58, 0xa9f5c};

// Record layout.
constexpr uint32_t kBaseVtable = 0x24cc90, kLevelVtable = 0x24cdd8;
constexpr uint32_t kActors = 40, kActorsOwner = 52, kTravelUrl = 60;
constexpr uint32_t kLinkRecords = 128, kModel = 140, kReferences = 144, kReferenceCount = 16, kTime = 208;
constexpr uint32_t kStringMap = 216, kMapBuckets = 232, kOwnedObject = 240, kReference244 = 244;
constexpr uint32_t kCounters = 4372, kCounterWords = 30;
constexpr uint32_t kRecords = 4492, kHistories = 4668, kHistoryBytes = 44, kHistoryCount = 8;
constexpr uint32_t kInitialBuckets = 8;
constexpr uint32_t History(uint32_t k) { return kHistories + kHistoryBytes * k; }

// Archive.
constexpr uint32_t kArchiveTransfer = 1, kArchiveModel = 4, kArchiveCountBytes = 5, kArchiveReference = 6;
constexpr uint32_t kArchiveVersion = 4, kArchiveLoading = 16, kArchiveNoActors = 24;
constexpr uint32_t kOwnedSerialize = 4, kSlotCommand156 = 39;
constexpr uint32_t kLinkRecordBytes = 28, kWideStringBytes = 12, kStringMapBytes = 20, kUrlBytes = 68;
constexpr uint32_t kUrlMap = 28;

// Statistics.
constexpr uint32_t kStatsSwitch = 0x2c5180, kEngineCycles = 0x2c2ee4, kEngineWord = 0x2c5154;
constexpr uint32_t kSecondsPerCycle = 0x296428, kMillisecondsPerSecond = 0x22a3ec, kStatsFormat = 0x24c8f8;

// Texts and devices.
constexpr uint32_t kEmptyWideText = 0x2298a8;
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194;
constexpr uint32_t kNameEntries = 0x381030;  // the name table's entry array; texts at +12

// The text of a counted wide string: the empty text when it counts 0 characters.
uint32_t CountedText(uint32_t string) { return Read32(string + 4) == 0 ? kEmptyWideText : Read32(string); }

// The statistics switch's cycle reading: the time-stamp counter's low word, or 0.
uint32_t CycleReading(GuestContext* ctx) {
    return Read32(kStatsSwitch) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}

void Transfer(GuestContext* ctx, uint32_t ret, uint32_t address, uint32_t length) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, address, length);
}
void Reference(GuestContext* ctx, uint32_t ret, uint32_t address) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveReference), ctx->edi, address);
}

// Array-serialiser rows of this unit (archive in edi).
void LinkRecordStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, link_record_serialize, ctx->edi, element);
}
void ReferenceStep(GuestContext* ctx, uint32_t element, uint32_t ret) { Reference(ctx, ret, element); }
constexpr RecordArrayRow kLinkRecordArray{0xaa740, 0x24cbc0, kLinkRecordBytes, "link_record_array_serialize",
                                          nullptr, LinkRecordStep, nullptr};
constexpr RecordArrayRow kObjectRefArray{0xaa890, 0x24cbd4, 4, "object_ref_array_serialize_aa890", nullptr,
                                         ReferenceStep, nullptr};

// The array header's destructor layout (502 report +0x41, 503 +0x5d, removal +0x6c, free
// +0x86). Line 503 reads as the removal's range check, whose expression text it reports:
// 0 + count against the count read again, as in the header's other destructors, not count
// against max (a count above max goes unreported).
constexpr DestructorSite kDestroy28{28, 0, 0xaa9c0 + 0x41, 0xaa9c0 + 0x5d, 0xaa9c0 + 0x6c, 0xaa9c0 + 0x86};
}  // namespace
}  // namespace guest

// ---- classes ----

GUEST_FUNCTION(0xa9940, class_register_object128_a) { ClassRegisterInline(ctx, kObject128ARow); }
GUEST_FUNCTION(0xa9a00, class_link_object128_a) { ClassLinkInline(ctx, kObject128ARow); }

GUEST_FUNCTION(0xab6e0, class_register_object5020) {
    ClassRegisterInline(ctx, kObject5020Row, kObject5020RegisterReturns);
}
// At the test of the construction's result (esi = the result, the frame complete); the
// registration's body with its return addresses, from that point.
GUEST_ENTRY(0xab72f, class_register_object5020_ab72f) {
    FlagsLogic<uint32_t>(ctx, ctx->esi);
    ClassRegisterBody(ctx, kObject5020Row, false, &kObject5020RegisterReturns, ClassRegisterFrom::kConstructed,
                      0xab72f);
}
// The parent getter registers and links object128_a first when its global is still 0.
GUEST_FUNCTION(0xa9e50, class_link_object5020) { ClassLinkInline(ctx, kObject5020Row, kObject5020LinkReturns); }
// At the final step: objects_initialised_get and the registration virtual.
GUEST_ENTRY(0xa9f44, class_link_object5020_a9f44) {
    ClassLinkInline(ctx, kObject5020Row, kObject5020LinkReturns, ClassLinkFrom::kFinish, 0xa9f44);
}

// ---- construction and destruction ----

// this-call: the object header, an empty actor array owned by the level, the travel URL.
GUEST_FUNCTION(0xab1a0, object128_a_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0xab1a8, object_base_construct, ctx->esi);
    Write32(ctx->esi, kBaseVtable);
    Write32(ctx->esi + kActors, 0);
    Write32(ctx->esi + kActors + 4, 0);
    Write32(ctx->esi + kActors + 8, 0);
    CallThiscall(ctx, 0xab1cc, dyn_array_realloc, ctx->esi + kActors, 4u);
    Write32(ctx->esi + kActorsOwner, ctx->esi);
    CallThiscall(ctx, 0xab1e0, url_construct, ctx->esi + kTravelUrl, 0u);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: travel URL, actor array, object header.
GUEST_FUNCTION(0xab130, object128_a_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kBaseVtable);
    CallThiscall(ctx, 0xab144, object_conditional_destroy, ctx->esi);
    CallThiscall(ctx, 0xab150, url_destroy, ctx->esi + kTravelUrl);
    CallThiscall(ctx, 0xab15c, dyn_array_destroy_elem4_d_59010, ctx->esi + kActors);
    CallThiscall(ctx, 0xab166, object_base_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0xab220, object128_a_delete) { ObjectDeleteBody(ctx, {0xab228, 0xab237, 128, object128_a_destruct}); }

// cdecl (memory or 0): nothing for 0; otherwise the base, the link records, the string map
// with its 8 buckets, the four records at +4492 through the runtime's array constructor
// and the eight histories; eax = the object. The construction body has no entry of its own
// here: its calls return inside this routine.
GUEST_FUNCTION(0xab6d0, level_construct) {
    ctx->ecx = Stack(ctx, 4);
    if (ctx->ecx == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0xab6d4, object128_a_construct, ctx->esi);
    Write32(ctx->esi, kLevelVtable);
    for (uint32_t offset = 0; offset < 12; offset += 4) Write32(ctx->esi + kLinkRecords + offset, 0);
    for (uint32_t offset = 0; offset < 16; offset += 4) Write32(ctx->esi + kStringMap + offset, 0);
    Write32(ctx->esi + kMapBuckets, kInitialBuckets);
    CallThiscall(ctx, 0xab6d8, map_rehash_b, ctx->esi + kStringMap);
    CallStdcall(ctx, 0xab6dc, crt_eh_vector_constructor_iterator, ctx->esi + kRecords, kHistoryBytes, 4u,
                0x11830u, 0xaad10u);
    for (uint32_t k = 0; k < kHistoryCount; ++k)
        CallThiscall(ctx, 0xab6de, record44_construct, ctx->esi + History(k));
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: the histories (7 first), the four records, the string map, the link records,
// then the base. The collision hash and the owned object were released before.
GUEST_FUNCTION(0xab5c0, level_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kLevelVtable);
    CallThiscall(ctx, 0xab5d4, object_conditional_destroy, ctx->esi);
    for (uint32_t k = kHistoryCount; k-- > 0;)
        CallThiscall(ctx, 0xab5e0 + 8 * (kHistoryCount - 1 - k), dyn_array_destroy_elem4, ctx->esi + History(k));
    CallStdcall(ctx, 0xab63a, crt_vector_destructor_iterator, ctx->esi + kRecords, kHistoryBytes, 4u, 0xaad10u);
    CallThiscall(ctx, 0xab646, string_map_destroy, ctx->esi + kStringMap);
    CallThiscall(ctx, 0xab652, dyn_array_destroy_elem28_aa9c0, ctx->esi + kLinkRecords);
    CallThiscall(ctx, 0xab65c, object128_a_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0xab590, level_delete) { ObjectDeleteBody(ctx, {0xab598, 0xab5a7, 5020, level_destruct}); }

GUEST_FUNCTION(0xaa9c0, dyn_array_destroy_elem28_aa9c0) { DynArrayDestructorBody(ctx, kDestroy28, kFromStart); }

// The element destructor handed to the runtime for the four records at +4492.
GUEST_FUNCTION(0xaad10, stat_history_destroy_forward) { return TailCall(ctx, dyn_array_destroy_elem4); }

// ---- statistics ----

// this-call on a timer record (the counter's address): counter += reading - 34.
GUEST_FUNCTION(0xa9900, cycle_counter_stop) {
    const uint32_t counter = Read32(ctx->ecx);
    Write32(counter, Read32(counter) + CycleReading(ctx) - 34);
    return Ret(ctx);
}

// this-call: the 30 counter words and the engine's two frame words back to 0.
GUEST_FUNCTION(0xa9530, level_stats_reset) {
    for (uint32_t i = 0; i < kCounterWords; ++i) Write32(ctx->ecx + kCounters + 4 * i, 0);
    Write32(kEngineCycles, 0);
    Write32(kEngineWord, 0);
    return Ret(ctx);
}

// this-call (buffer of 1024 wide characters), ret 4: seven cycle counters turned into
// milliseconds and fed to their histories, whose averages are formatted with the two counts.
GUEST_FUNCTION(0xa9610, level_stats_text) {
    struct Source {
        uint32_t offset, history;  // offset 0: the engine's cycle counter
    };
    constexpr Source kSources[7] = {{4392, 4}, {4384, 6}, {4420, 5}, {4416, 3}, {4388, 2}, {4380, 1}, {0, 0}};
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= 7 * 8;  // the seven results, source 1 at the bottom
    HostGuardEnter(ctx, 0x24c8d0);
    const uint32_t results = ctx->esp + kHostGuardBytes;
    for (uint32_t i = 0; i < 7; ++i) {
        const uint32_t source = kSources[i].offset == 0 ? kEngineCycles : ctx->esi + kSources[i].offset;
        const double ms = static_cast<double>(S32(Read32(source))) * static_cast<double>(ReadF32(kSecondsPerCycle)) *
                          static_cast<double>(ReadF32(kMillisecondsPerSecond));
        ctx->esp -= 8;
        WriteF64(ctx->esp, ms);
        CallThiscall(ctx, 0xa96b0 + 0x10 * i, record44_add_sample, ctx->esi + History(kSources[i].history));
        WriteF64(results + 8 * i, FpuPop(ctx));
    }
    const uint32_t buffer = Stack(ctx, kHostGuardBytes + 7 * 8 + 12);
    Push(ctx, Read32(ctx->esi + 4396));
    for (uint32_t i = 0; i < 5; ++i) {  // sources 1 to 5, pushed from the last argument
        ctx->esp -= 8;
        WriteF64(ctx->esp, ReadF64(results + 8 * i));
    }
    Push(ctx, Read32(ctx->esi + 4400));
    for (uint32_t i = 5; i < 7; ++i) {  // sources 6 and 7
        ctx->esp -= 8;
        WriteF64(ctx->esp, ReadF64(results + 8 * i));
    }
    Push(ctx, kStatsFormat);
    Push(ctx, buffer);
    Call(ctx, 0xa9790, wcs_format_1024);
    ctx->esp += 8 + 7 * 8 + 8;
    HostGuardLeave(ctx);
    ctx->esp += 7 * 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
// The second entries are given by their place only, not by the state they begin in.
GUEST_UNTRANSLATED_ENTRY(0xa9684, level_stats_text_a9684);
GUEST_UNTRANSLATED_ENTRY(0xa96a4, level_stats_text_a96a4);
GUEST_UNTRANSLATED_ENTRY(0xa97ae, level_stats_text_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa97c2, level_stats_text_unwind_funclet);

// ---- serialisation ----

// cdecl (archive, record): the value, two references, the two size limits, the flags and
// the byte; eax = the archive.
GUEST_FUNCTION(0xa9830, link_record_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xc);
    ctx->esi = Stack(ctx, 0x10);
    HostGuardEnter(ctx, 0x24c9c4);
    Transfer(ctx, 0xa9850, ctx->esi, 4);
    Reference(ctx, 0xa985c, ctx->esi + 4);
    Reference(ctx, 0xa9868, ctx->esi + 8);
    Transfer(ctx, 0xa9878, ctx->esi + 12, 4);
    Transfer(ctx, 0xa9888, ctx->esi + 16, 4);
    Transfer(ctx, 0xa9898, ctx->esi + 20, 4);
    Transfer(ctx, 0xa98a8, ctx->esi + 24, 1);
    HostGuardLeave(ctx);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xa98c5, link_record_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa98d9, link_record_serialize_unwind_funclet);

GUEST_FUNCTION(0xaa740, link_record_array_serialize) { RecordArraySerializeBody(ctx, kLinkRecordArray); }
GUEST_UNTRANSLATED_ENTRY(0xaa854, link_record_array_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xaa868, link_record_array_serialize_unwind_funclet);

GUEST_FUNCTION(0xaa890, object_ref_array_serialize_aa890) { RecordArraySerializeBody(ctx, kObjectRefArray); }
GUEST_UNTRANSLATED_ENTRY(0xaa98a, object_ref_array_serialize_aa890_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xaa99e, object_ref_array_serialize_aa890_unwind_funclet);

// cdecl (archive, array): the array's references only when the archive's flag word is 0;
// eax = the archive.
GUEST_FUNCTION(0xaac70, object_ref_array_serialize_cond) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    HostGuardEnter(ctx, 0x24cc20);
    if (Read32(ctx->esi + kArchiveNoActors) == 0)
        CallCdecl(ctx, 0xaaca0, object_ref_array_serialize_aa890, ctx->esi, Stack(ctx, kHostGuardBytes + 0xc));
    HostGuardLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xaacc2, object_ref_array_serialize_cond_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xaacd6, object_ref_array_serialize_cond_unwind_funclet);

// this-call (archive), ret 4: the object header, the actor array (its count twice, the
// first taken on load, then one reference per slot) unless the archive's flag word is
// set, and the travel URL. esi = this, edi = the archive, ebx = the slot.
GUEST_FUNCTION(0xaad20, object128_a_serialize) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    ctx->esp -= 8;  // the two copies of the count
    HostGuardEnter(ctx, 0x24cc3c);
    const uint32_t first = ctx->esp + kHostGuardBytes, second = first + 4;
    CallThiscall(ctx, 0xaad44, object_serialize_base, ctx->esi, ctx->edi);
    if (Read32(ctx->edi + kArchiveNoActors) != 0) {
        CallCdecl(ctx, 0xaad58, object_ref_array_serialize_cond, ctx->edi, ctx->esi + kActors);
    } else {
        Write32(first, Read32(ctx->esi + kActors + 4));
        Write32(second, Read32(ctx->esi + kActors + 4));
        CallThiscall(ctx, 0xaad7c, VirtualTarget(ctx->edi, kArchiveCountBytes), ctx->edi,
                     Read32(ctx->esi + kActors + 4) * 4, Read32(ctx->esi + kActors + 8) * 4);
        Transfer(ctx, 0xaad8c, first, 4);
        Transfer(ctx, 0xaad9c, second, 4);
        if (Read32(ctx->edi + kArchiveLoading) != 0) {
            // The stored count sizes the actor array: a negative one, or one whose slots reach
            // 2^31 bytes, ends the load here instead of reaching the array routines.
            CheckStoredArrayCount(ctx, 0xaad20, "object128_a_serialize", S32(Read32(first)), 4);
            CallThiscall(ctx, 0xaadb0, object_ref_array_empty, ctx->esi + kActors, Read32(first));
            CallThiscall(ctx, 0xaadbc, object_ref_array_add, ctx->esi + kActors, Read32(first));
        }
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kActors + 4));) {
            Reference(ctx, 0xaadd8, Read32(ctx->esi + kActors) + 4 * ctx->ebx);
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
    }
    CallCdecl(ctx, 0xaadf0, url_serialize, ctx->edi, ctx->esi + kTravelUrl);
    HostGuardLeave(ctx);
    ctx->esp += 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xaae01, object128_a_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xaae15, object128_a_serialize_unwind_funclet);

// this-call (archive), ret 4: the base, the model, the link records, the time as a float
// (read into the temporary only), the references, the string map by archive version, the
// model's archive operation and the owned object. esi = this, edi = the archive.
GUEST_FUNCTION(0xab250, level_serialize) {
    // Locals: the time as a float, the legacy keys and values, the legacy temporary map.
    constexpr uint32_t kTimeLocal = 0, kKeys = 4, kValues = kKeys + kWideStringBytes,
                       kTempMap = kValues + kWideStringBytes, kLocalBytes = kTempMap + kStringMapBytes;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    ctx->esp -= kLocalBytes;
    for (uint32_t offset = 0; offset < kLocalBytes; offset += 4) Write32(ctx->esp + offset, 0);
    HostGuardEnter(ctx, 0x24cecc);
    const uint32_t locals = ctx->esp + kHostGuardBytes;
    CallThiscall(ctx, 0xab270, object128_a_serialize, ctx->esi, ctx->edi);
    WriteF32(locals + kTimeLocal, static_cast<float>(ReadF64(ctx->esi + kTime)));
    Reference(ctx, 0xab284, ctx->esi + kModel);
    CallCdecl(ctx, 0xab294, link_record_array_serialize, ctx->edi, ctx->esi + kLinkRecords);
    Transfer(ctx, 0xab2a4, locals + kTimeLocal, 4);
    Reference(ctx, 0xab2b4, ctx->esi + kReference244);
    for (uint32_t i = 0; i < kReferenceCount; ++i) Reference(ctx, 0xab2c4, ctx->esi + kReferences + 4 * i);
    if (S32(Read32(ctx->edi + kArchiveVersion)) > 62) {
        CallCdecl(ctx, 0xab2e0, string_map_serialize, ctx->edi, ctx->esi + kStringMap);
        if (Read32(ctx->edi + kArchiveLoading) != 0) CallThiscall(ctx, 0xab2f0, map_rehash_b, ctx->esi + kStringMap);
    } else if (S32(Read32(ctx->edi + kArchiveVersion)) >= 61) {
        const uint32_t keys = locals + kKeys, values = locals + kValues, temp = locals + kTempMap;
        CallCdecl(ctx, 0xab310, wide_string_array_serialize, ctx->edi, keys);
        CallCdecl(ctx, 0xab320, wide_string_array_serialize, ctx->edi, values);
        Write32(temp + 16, kInitialBuckets);
        CallThiscall(ctx, 0xab334, map_rehash_b, temp);
        CallThiscall(ctx, 0xab344, string_map_assign, ctx->esi + kStringMap, temp);
        Write32(ctx->esi + kMapBuckets, Read32(temp + 16));
        CallThiscall(ctx, 0xab358, map_rehash_b, ctx->esi + kStringMap);
        CallThiscall(ctx, 0xab364, string_map_destroy, temp);
        // Pairs up to the shorter array: the game pairs up to the key count and would read
        // past a value array shorter than the keys.
        const uint32_t key_count = Read32(keys + 4), value_count = Read32(values + 4);
        const uint32_t pairs = S32(value_count) < S32(key_count) ? value_count : key_count;
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(pairs);) {
            CallThiscall(ctx, 0xab3a0, string_map_set, ctx->esi + kStringMap,
                         CountedText(Read32(keys) + kWideStringBytes * ctx->ebx),
                         CountedText(Read32(values) + kWideStringBytes * ctx->ebx));
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
        CallThiscall(ctx, 0xab3b8, wide_string_array_destroy, values);
        CallThiscall(ctx, 0xab3c4, wide_string_array_destroy, keys);
    }
    if (Read32(ctx->esi + kModel) != 0 && Read32(ctx->edi + kArchiveNoActors) == 0)
        CallThiscall(ctx, 0xab3e8, VirtualTarget(ctx->edi, kArchiveModel), ctx->edi, Read32(ctx->esi + kModel));
    if (const uint32_t owned = Read32(ctx->esi + kOwnedObject); owned != 0)
        CallThiscall(ctx, 0xab404, VirtualTarget(owned, kOwnedSerialize), owned, ctx->edi);
    HostGuardLeave(ctx);
    ctx->esp += kLocalBytes;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xab421, level_serialize_ab421);
GUEST_UNTRANSLATED_ENTRY(0xab43f, level_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xab453, level_serialize_unwind_funclet);

// ---- console commands ----

// this-call (command text, output device), ret 8: eax = 1 when one of the three words was
// handled, 0 otherwise. The words are matched through the command argument's own slot.
GUEST_FUNCTION(0xaaf00, level_exec_command) {
    // Locals: the token S, its upper-cased copy, the left part, the rest, the joined text,
    // the travel URL.
    constexpr uint32_t kToken = 0, kUpper = 12, kLeft = 24, kRest = 36, kJoined = 48, kUrl = 60,
                       kLocalBytes = kUrl + kUrlBytes;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kLocalBytes;
    for (uint32_t offset = 0; offset < kUrl; offset += 4) Write32(ctx->esp + offset, 0);
    HostGuardEnter(ctx, 0x24cce8);
    const uint32_t locals = ctx->esp + kHostGuardBytes;
    const uint32_t command = locals + kLocalBytes + 16, device = command + 4;
    const uint32_t token = locals + kToken;
    CallCdecl(ctx, 0xaaf2c, parse_command_word, command, 0x24cdb0u);
    if (ctx->eax != 0) {
        CallThiscall(ctx, 0xaaf44, VirtualTarget(ctx->esi, kSlotCommand156), ctx->esi, 1u);
        ctx->ebx = 1;
        goto done;
    }
    CallCdecl(ctx, 0xaaf58, parse_command_word, command, 0x24cda0u);
    if (ctx->eax != 0) {
        ctx->ebx = 1;
        goto done;
    }
    CallCdecl(ctx, 0xaaf70, parse_command_word, command, 0x24cd8cu);
    if (ctx->eax == 0) {
        ctx->ebx = 0;
        goto done;
    }
    CallCdecl(ctx, 0xaaf84, parse_token_to_string, command, token, 0u);
    if (ctx->eax == 0) {
        CallThiscall(ctx, 0xaaf98, output_device_log, Read32(device), 0x24cd04u);
    } else {
        CallThiscall(ctx, 0xaafac, wide_string_to_upper, token, locals + kUpper);
        CallThiscall(ctx, 0xaafbc, wide_string_find, locals + kUpper, 0x24cd80u, 0u);
        ctx->edi = ctx->eax;
        CallThiscall(ctx, 0xaafc8, wide_string_destroy, locals + kUpper);
        if (ctx->edi != 0xFFFFFFFF) {
            CallThiscall(ctx, 0xaafdc, wide_string_left, token, locals + kLeft, ctx->edi);
            CallThiscall(ctx, 0xaaff0, wide_string_mid, token, locals + kRest, ctx->edi + 4, 0x7FFFFFFFu);
            CallThiscall(ctx, 0xab000, wide_string_concat, locals + kLeft, locals + kJoined, locals + kRest);
            CallThiscall(ctx, 0xab00c, wide_string_assign, token, locals + kJoined);
            CallThiscall(ctx, 0xab018, wide_string_destroy, locals + kJoined);
            CallThiscall(ctx, 0xab024, wide_string_destroy, locals + kRest);
            CallThiscall(ctx, 0xab030, wide_string_destroy, locals + kLeft);
        }
        CallThiscall(ctx, 0xab048, url_parse, locals + kUrl, 0u, CountedText(token), 0u);
        CallThiscall(ctx, 0xab058, wide_string_append_text, locals + kUrl + kUrlMap, 0x24cd74u);
        CallCdecl(ctx, 0xab074, output_device_logf, Read32(kLogDevice), 0x24cd3cu, CountedText(locals + kUrl + kUrlMap));
        CallThiscall(ctx, 0xab080, url_destroy, locals + kUrl);
    }
    CallThiscall(ctx, 0xab08c, wide_string_destroy, token);
    ctx->ebx = 1;
done:
    HostGuardLeave(ctx);
    ctx->esp += kLocalBytes;
    ctx->eax = ctx->ebx;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0xab0f3, level_exec_command_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xab107, level_exec_command_unwind_funclet);

// ---- distance entries and small routines ----

// this-call (two words, not read), ret 8: one line on the error device; eax = 0.
GUEST_FUNCTION(0xab8f0, virtual_unsupported_log) {
    HostGuardEnter(ctx, 0x24cf08);
    CallCdecl(ctx, 0xab91c, output_device_logf, Read32(kErrorDevice), 0x24cf3cu);
    HostGuardLeave(ctx);
    ctx->eax = 0;
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0xab940, virtual_unsupported_log_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xab954, virtual_unsupported_log_unwind_funclet);

// cdecl (entry a, entry b): by the actors' bytes +1257 (unsigned), then by distance;
// eax = -1, 0 or 1 for the sort. Distances that do not compare (a NaN) answer 1, the
// "otherwise" of smaller and equal.
GUEST_FUNCTION(0xab970, actor_distance_entry_compare) {
    const uint32_t a = Stack(ctx, 4), b = Stack(ctx, 8);
    const uint8_t key_a = Read8(Read32(a) + 1257), key_b = Read8(Read32(b) + 1257);
    if (key_a != key_b) {
        ctx->eax = key_a > key_b ? 1 : 0xFFFFFFFF;
        return Ret(ctx);
    }
    const float distance_a = ReadF32(a + 4), distance_b = ReadF32(b + 4);
    ctx->eax = distance_a < distance_b ? 0xFFFFFFFF : distance_a == distance_b ? 0 : 1;
    return Ret(ctx);
}

// this-call (actor, point), ret 8: the entry's actor and its distance from the point;
// eax = the entry.
GUEST_FUNCTION(0xabdc0, actor_distance_entry_set) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t actor = Stack(ctx, 8), point = Stack(ctx, 0xc);
    Write32(ctx->esi, actor);
    // The differences and their squares are summed in double; the sum goes to math_sqrt as a float.
    const double dx = double(ReadF32(actor + 620)) - double(ReadF32(point));
    const double dy = double(ReadF32(actor + 624)) - double(ReadF32(point + 4));
    const double dz = double(ReadF32(actor + 628)) - double(ReadF32(point + 8));
    Push(ctx, 0);
    WriteF32(ctx->esp, static_cast<float>(dx * dx + dy * dy + dz * dz));
    Call(ctx, 0xabe04, math_sqrt);
    ctx->esp += 4;
    WriteF32(ctx->esi + 4, static_cast<float>(FpuPop(ctx)));
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// cdecl (object): eax = the object; one line on the error device first when it is 0 or
// not of the world-actor class actor1848.
GUEST_FUNCTION(0xabe20, actor1848_cast_or_warn) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xc);
    if (ctx->esi != 0) {
        ClassGetInline(ctx, kActor1848, 0xabe3c, 0xabe48);
        if (ClassChainHolds(ctx, Read32(ctx->esi + 36), ctx->eax)) goto done;
        CallThiscall(ctx, 0xabe64, object_full_name, ctx->esi, 0u);
        ctx->edi = ctx->eax;
    } else {
        ctx->edi = 0x22aab8;
    }
    ClassGetInline(ctx, kActor1848, 0xabe80, 0xabe8c);
    ctx->eax = Read32(Read32(kNameEntries) + 4 * Read32(ctx->eax + 32)) + 12;
    CallCdecl(ctx, 0xabeb0, output_device_logf, Read32(kErrorDevice), 0x22aa88u, ctx->edi, ctx->eax);
done:
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
