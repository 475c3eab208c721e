// The actor classes actor1080_f and actor1104: their destructor pairs, the deleting
// destructor of plain actor_base objects, the actor1104 constructor and its class record;
// the script natives that report class names and package digests, with their events.
#include "guest/engine/animation/component_classes.h"
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/script_interpreter/script_location.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x4ddd0, actor_base_destruct);
GUEST_EXTERN(0x4f090, actor1080_f_destroy);
GUEST_EXTERN(0x4f1a0, actor1104_destroy);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x12080, wide_string_append_text);
GUEST_EXTERN(0x12150, class_iterator_begin);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x23a80, wide_string_concat);
GUEST_EXTERN(0x23ad0, wide_string_right);
GUEST_EXTERN(0x2f7d0, md5_init);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x306d0, md5_update);
GUEST_EXTERN(0x307c0, md5_final);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x3a250, dyn_array_add_unique_4);
GUEST_EXTERN(0x4ced0, dyn_array_destroy_elem4_d_4ced0);
GUEST_EXTERN(0x4cf80, cast_checked_to_object52_b);
GUEST_EXTERN(0x4d080, three_string_record_destroy);
GUEST_EXTERN(0x4f1f0, object_event_448648_call);
GUEST_EXTERN(0x4f2b0, object_event_448644_call);
GUEST_EXTERN(0x948f0, wide_string_assign);

namespace guest {
namespace {
constexpr uint32_t kActor1080FVtable = 0x238da0, kActor1104Vtable = 0x238e68;

// The two destructors save ecx and esi only.
constexpr DestructorRow kActor1080F{kActor1080FVtable, 0x19be88, 0x4f0c2, 0x4f0ce, actor_base_destruct};
constexpr DestructorRow kActor1104{kActor1104Vtable, 0x19bea8, 0x4f1d2, 0x4f1de, actor1080_f_destroy};

// The row serves the registration; the link (class_link_actor1104) is the actor package's.
constexpr ClassRow kActor1104Row{{0x3855b4, 0x4fea0, 0x4c5e0, 0, kGamePackageText},
                                 {0x447ff0, 0x732c0, 0, 0, kGamePackageText},
                                 kRootClass,
                                 1104,
                                 0,
                                 0x238ffe,
                                 0x4fe90,
                                 kNoStaticConstructor,
                                 0x19c12b,
                                 0x2389f8,
                                 16};

// this-call, ret: the base construction, the three words +928..+936 cleared, the vtable.
// eax = this. Reached only from the internal constructor's jump.
void actor1104_construct(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x4f148, object_base_construct);
    Write32(ctx->esi + 928, 0);
    Write32(ctx->esi + 932, 0);
    Write32(ctx->esi + 936, 0);
    Write32(ctx->esi, kActor1104Vtable);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// this-call (flags), ret 4: eax = this; bit 0 frees the instance's bytes.
GUEST_FUNCTION(0x4f060, actor_base_delete) { ObjectDeleteBody(ctx, {0x4f068, 0x4f07a, 1080, actor_base_destruct}); }
GUEST_FUNCTION(0x4f110, actor1080_f_delete) { ObjectDeleteBody(ctx, {0x4f118, 0x4f12a, 1080, actor1080_f_destroy}); }
GUEST_FUNCTION(0x4f170, actor1104_delete) { ObjectDeleteBody(ctx, {0x4f178, 0x4f18a, 1104, actor1104_destroy}); }

// this-call, ret.
GUEST_FUNCTION(0x4f090, actor1080_f_destroy) { ObjectDestroyBody(ctx, kActor1080F, 0, false); }
GUEST_FUNCTION(0x4f1a0, actor1104_destroy) { ObjectDestroyBody(ctx, kActor1104, 0, false); }
// Inside the try-level store; its byte addition names no source and is left out. It goes
// on at the conditional destroy with the frame complete and esi = this.
GUEST_ENTRY(0x4f0b9, actor1080_f_destroy_4f0b9) { ObjectDestroyBody(ctx, kActor1080F, 2, false); }

// cdecl (memory or 0): eax = the new actor1104.
GUEST_FUNCTION(0x4fe90, actor1104_internal_construct) { ClassInternalConstruct(ctx, actor1104_construct); }
// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0x4fea0, class_register_actor1104) { ClassRegisterInline(ctx, kActor1104Row); }

// The two script natives that report an object's class name and the digests of the
// loaded packages to the script, and the two script events that carry their texts.
namespace guest {
namespace {
constexpr uint32_t kTwoTextEvent = 0x448644, kThreeTextEvent = 0x448648;
constexpr uint32_t kEmptyText = 0x2298a8;
constexpr uint32_t kClassNameReportText = 0x238fe4, kPackageReportText = 0x238f98, kDigestEventText = 0x238f64;
constexpr uint32_t kFileNameFormatA = 0x238f8c, kFileNameFormatB = 0x22b37c, kFileNameSuffixB = 0x2319b8,
                   kFileNameMarker = 0x229fe4, kCharacterFormat = 0x238ccc, kAnswerFormat = 0x22f984,
                   kDigestByteFormat = 0x238c00;
constexpr uint32_t kObjectArrayData = 0x38511c, kObjectArrayCount = 0x385120;
constexpr uint32_t kFileManagerGlobal = 0x2961a4, kFileManagerQuerySlot = 2;
constexpr uint32_t kEventCallSlot = 4;
constexpr uint32_t kNotFound = 0xFFFFFFFFu;

// A counted wide string's text: the empty text when it holds none.
uint32_t StringText(uint32_t s) { return Read32(s + 4) != 0 ? Read32(s) : kEmptyText; }
void ConstructEmpty(uint32_t s) {
    Write32(s, 0);
    Write32(s + 4, 0);
    Write32(s + 8, 0);
}
// A local string destroyed in line: count and max 0, the storage shrunk, the array freed.
// The second call returns 6 bytes after the first.
void DestroyLocal(GuestContext* ctx, uint32_t s, uint32_t ret) {
    Write32(s + 4, 0);
    Write32(s + 8, 0);
    CallThiscall(ctx, ret, dyn_array_realloc, s, 2u);
    CallThiscall(ctx, ret + 6, dyn_array_destroy_elem2, s);
}

// The event calls: the block of strings on the frame at [ebp - block], assigned from
// the arguments, handed to the object's event call (vtable slot 4) with the function of
// the event's name.
struct EventCallForm {
    uint32_t handler, name_global, strings, block, find_return, event_return, first_return;
};
void ObjectEventCall(GuestContext* ctx, const EventCallForm& f) {
    GuardFrameEnter(ctx, f.handler, f.block - 0xc);
    const uint32_t block = ctx->ebp - f.block;
    ctx->esi = ctx->ecx;
    for (uint32_t offset = 0; offset < 12 * f.strings; offset += 4) Write32(block + offset, 0);
    SetTryState(ctx, 0);
    for (uint32_t k = 0; k < f.strings; ++k)
        CallThiscall(ctx, f.first_return + 8 * k, wide_string_assign, block + 12 * k, Read32(ctx->ebp + 8 + 4 * k));
    CallThiscall(ctx, f.find_return, object_find_function_checked, ctx->esi, Read32(f.name_global), 0u);
    CallThiscall(ctx, f.event_return, VirtualTarget(ctx->esi, kEventCallSlot), ctx->esi, ctx->eax, block, 0u);
    SetTryState(ctx, -1);
}

// The script parameter of the natives: an object reference read into [ebp-0x1c]; edi =
// the frame.
void ReadObjectParameter(GuestContext* ctx, uint32_t ret) {
    Write32(ctx->ebp - 0x1c, 0);
    ScriptFrameStep(ctx, ctx->edi, ctx->ebp - 0x1c, Read32(ctx->edi + 8), ret);
    Write32(ctx->edi + 12, Read32(ctx->edi + 12) + 1);
}
// The class-name report of both natives: (text, full name of the object's class) through
// the two-text event, from the strings at [ebp-b] and [ebp-c]. Calls return from `ret`
// on, 6 bytes apart.
void ReportClassName(GuestContext* ctx, uint32_t text, uint32_t b, uint32_t c, uint32_t ret) {
    const uint32_t object = Read32(ctx->ebp - 0x1c);
    CallThiscall(ctx, ret, object_full_name, Read32(object + 36), 0u);
    CallThiscall(ctx, ret + 6, wide_string_construct_text, ctx->ebp - b, ctx->eax);
    SetTryState(ctx, 1);
    CallThiscall(ctx, ret + 12, wide_string_construct_text, ctx->ebp - c, text);
    SetTryState(ctx, 2);
    CallThiscall(ctx, ret + 18, object_event_448644_call, ctx->esi, ctx->ebp - c, ctx->ebp - b);
    SetTryState(ctx, 1);
    DestroyLocal(ctx, ctx->ebp - c, ret + 24);
    SetTryState(ctx, 0);
    DestroyLocal(ctx, ctx->ebp - b, ret + 36);
}

// exec_package_digest_report's frame: the parameter at [ebp-0x1c], then the locals below;
// the guard's caught and thrown words lie at [ebp-0xb0] and [ebp-0xb4] (see its rethrow
// funclet).
constexpr uint32_t kIterator = 0x24, kList = 0x30, kS = 0x3c, kU = 0x48, kK = 0x54, kT = 0x60, kT2 = 0x6c,
                   kH = 0x78, kD = 0x84, kN = 0x90, kF = 0x9c, kAnswer = 0xa0, kValue = 0xa4, kPackageIndex = 0xa8,
                   kPieceIndex = 0xac, kDigest = 0xc4, kMd5 = 0x11c;
constexpr uint32_t kDigestLocals = kMd5 - 0xc;
// Return addresses of one pass: the calls of a step lie 6 bytes apart from its site.
// Pass A's concatenation returns at 0x4f647, a dispatch entry.
enum PassSite : uint32_t {
    kSiteName = 0, kSitePrintf = 1, kSiteAssignName = 2, kSiteDestroyName = 3, kSiteFind = 5, kSiteRight = 6,
    kSiteAssignCut = 7, kSiteDestroyCut = 8, kSiteQuery = 10, kSiteUpperPrintf = 11, kSiteUpperAppend = 12,
    kSiteUpperDestroy = 13, kSiteAnswer = 15, kSiteConcat = 16, kSiteAssignKey = 17, kSiteDestroyKey = 18,
    kSiteDestroyAnswer = 20, kSiteMd5Init = 22, kSiteMd5Update = 23, kSiteMd5Final = 24, kSiteHexPrintf = 25,
    kSiteHexAppend = 26, kSiteHexDestroy = 27, kSiteConstructD = 29, kSiteConstructN = 30, kSiteConstructF = 31,
    kSiteEvent = 32, kSiteDestroyF = 33, kSiteDestroyN = 35, kSiteDestroyD = 37, kSiteDestroyH = 39,
};
constexpr uint32_t kPassABase = 0x4f647 - 6 * kSiteConcat, kPassBBase = 0x4f800;
uint32_t PassReturn(bool pass_b, PassSite site) { return (pass_b ? kPassBBase : kPassABase) + 6 * site; }

// Steps 1 to 5 of a pass over the package that the index at [ebp-0xa8] names in the list:
// pass A ends at the concatenation's call, pass B runs on to its key's assignment.
void PassToKey(GuestContext* ctx, bool pass_b) {
    const uint32_t ebp = ctx->ebp;
    const uint32_t package = Read32(Read32(ebp - kList) + 4 * Read32(ebp - kPackageIndex));
    CallThiscall(ctx, PassReturn(pass_b, kSiteName), object_full_name, package, 0u);
    if (!pass_b) {
        CallCdecl(ctx, PassReturn(pass_b, kSitePrintf), wide_string_printf, ebp - kS, kFileNameFormatA, ctx->eax);
    } else {
        CallCdecl(ctx, PassReturn(pass_b, kSitePrintf), wide_string_printf, ebp - kT, kFileNameFormatB, ctx->eax,
                  kFileNameSuffixB);
        CallThiscall(ctx, PassReturn(pass_b, kSiteAssignName), wide_string_assign, ebp - kS, ebp - kT);
        DestroyLocal(ctx, ebp - kT, PassReturn(pass_b, kSiteDestroyName));
    }
    // The name after its first marker (all of it without one).
    CallCdecl(ctx, PassReturn(pass_b, kSiteFind), wcs_find_substring, StringText(ebp - kS), kFileNameMarker);
    const uint32_t count = Read32(ebp - kS + 4), length = count != 0 ? count - 1 : 0;
    const uint32_t at = ctx->eax != 0 ? static_cast<uint32_t>(S32(ctx->eax - Read32(ebp - kS)) >> 1) : kNotFound;
    CallThiscall(ctx, PassReturn(pass_b, kSiteRight), wide_string_right, ebp - kS, ebp - kT, length - at - 1);
    CallThiscall(ctx, PassReturn(pass_b, kSiteAssignCut), wide_string_assign, ebp - kS, ebp - kT);
    DestroyLocal(ctx, ebp - kT, PassReturn(pass_b, kSiteDestroyCut));
    // The file manager's answer for the name.
    ctx->ecx = Read32(kFileManagerGlobal);
    CallThiscall(ctx, PassReturn(pass_b, kSiteQuery), VirtualTarget(ctx->ecx, kFileManagerQuerySlot), ctx->ecx,
                 StringText(ebp - kS));
    Write32(ebp - kAnswer, ctx->eax);
    // The name in upper case appended to U, one formatted character at a time.
    for (Write32(ebp - kPieceIndex, 0); S32(Read32(ebp - kPieceIndex)) < S32(Read32(ebp - kS + 4) - 1);
         Write32(ebp - kPieceIndex, Read32(ebp - kPieceIndex) + 1)) {
        uint32_t c = Read16(Read32(ebp - kS) + 2 * Read32(ebp - kPieceIndex));
        if (c >= 0x61 && c <= 0x7a) c -= 0x20;
        CallCdecl(ctx, PassReturn(pass_b, kSiteUpperPrintf), wide_string_printf, ebp - kT, kCharacterFormat, c);
        CallThiscall(ctx, PassReturn(pass_b, kSiteUpperAppend), wide_string_append_text, ebp - kU,
                     StringText(ebp - kT));
        DestroyLocal(ctx, ebp - kT, PassReturn(pass_b, kSiteUpperDestroy));
        YieldCheck(ctx);
    }
    // The key: U and the formatted answer.
    CallCdecl(ctx, PassReturn(pass_b, kSiteAnswer), wide_string_printf, ebp - kT, kAnswerFormat,
              Read32(ebp - kAnswer));
    if (!pass_b) {
        CallThiscall(ctx, PassReturn(pass_b, kSiteConcat), wide_string_concat, ebp - kU, ebp - kK, ebp - kT);
    } else {
        CallThiscall(ctx, PassReturn(pass_b, kSiteConcat), wide_string_concat, ebp - kU, ebp - kT2, ebp - kT);
        CallThiscall(ctx, PassReturn(pass_b, kSiteAssignKey), wide_string_assign, ebp - kK, ebp - kT2);
        DestroyLocal(ctx, ebp - kT2, PassReturn(pass_b, kSiteDestroyKey));
    }
}

// Step 6 of a pass, from the key on: unless the answer is -1, the key's MD5 digest in
// hexadecimal goes to the script with the name through the three-text event.
void PassDigest(GuestContext* ctx, bool pass_b) {
    const uint32_t ebp = ctx->ebp;
    DestroyLocal(ctx, ebp - kT, PassReturn(pass_b, kSiteDestroyAnswer));
    if (Read32(ebp - kAnswer) == kNotFound) return;
    CallCdecl(ctx, PassReturn(pass_b, kSiteMd5Init), md5_init, ebp - kMd5);
    const uint32_t key_count = Read32(ebp - kK + 4), key_length = key_count != 0 ? key_count - 1 : 0;
    CallCdecl(ctx, PassReturn(pass_b, kSiteMd5Update), md5_update, ebp - kMd5, StringText(ebp - kK), 2 * key_length);
    CallCdecl(ctx, PassReturn(pass_b, kSiteMd5Final), md5_final, ebp - kDigest, ebp - kMd5);
    ConstructEmpty(ebp - kH);
    for (Write32(ebp - kPieceIndex, 0); S32(Read32(ebp - kPieceIndex)) < 16;
         Write32(ebp - kPieceIndex, Read32(ebp - kPieceIndex) + 1)) {
        CallCdecl(ctx, PassReturn(pass_b, kSiteHexPrintf), wide_string_printf, ebp - kT, kDigestByteFormat,
                  static_cast<uint32_t>(Read8(ebp - kDigest + Read32(ebp - kPieceIndex))));
        CallThiscall(ctx, PassReturn(pass_b, kSiteHexAppend), wide_string_append_text, ebp - kH, StringText(ebp - kT));
        DestroyLocal(ctx, ebp - kT, PassReturn(pass_b, kSiteHexDestroy));
        YieldCheck(ctx);
    }
    CallThiscall(ctx, PassReturn(pass_b, kSiteConstructD), wide_string_construct_text, ebp - kD, StringText(ebp - kH));
    CallThiscall(ctx, PassReturn(pass_b, kSiteConstructN), wide_string_construct_text, ebp - kN, StringText(ebp - kS));
    CallThiscall(ctx, PassReturn(pass_b, kSiteConstructF), wide_string_construct_text, ebp - kF, kDigestEventText);
    CallThiscall(ctx, PassReturn(pass_b, kSiteEvent), object_event_448648_call, ctx->esi, ebp - kF, ebp - kN,
                 ebp - kD);
    DestroyLocal(ctx, ebp - kF, PassReturn(pass_b, kSiteDestroyF));
    DestroyLocal(ctx, ebp - kN, PassReturn(pass_b, kSiteDestroyN));
    DestroyLocal(ctx, ebp - kD, PassReturn(pass_b, kSiteDestroyD));
    DestroyLocal(ctx, ebp - kH, PassReturn(pass_b, kSiteDestroyH));
}
}  // namespace
}  // namespace guest

// this-call (three strings), ret 12: the event named at 0x448648 with the three texts.
GUEST_FUNCTION(0x4f1f0, object_event_448648_call) {
    ObjectEventCall(ctx, {0x19bec8, kThreeTextEvent, 3, 0x34, 0x4f25e, 0x4f270, 0x4f23a});
    CallThiscall(ctx, 0x4f27d, three_string_record_destroy, ctx->ebp - 0x34);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}
// this-call (two strings), ret 8: the event named at 0x448644 with the two texts.
namespace guest {
static void object_event_448644_call_body(GuestContext* ctx) {
    ObjectEventCall(ctx, {0x19bef8, kTwoTextEvent, 2, 0x28, 0x4f306, 0x4f318, 0x4f2ea});
    CallThiscall(ctx, 0x4f325, wide_string_destroy, ctx->ebp - 0x28 + 12);
    DestroyLocal(ctx, ctx->ebp - 0x28, 0x4f33b);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
// The fill bytes before the routine decode into a jump to it.
GUEST_ENTRY(0x4f2ad, object_event_448644_call_4f2ad) { object_event_448644_call_body(ctx); }
GUEST_FUNCTION(0x4f2b0, object_event_448644_call) { object_event_448644_call_body(ctx); }

// Script native, this-call (frame, result), ret 8: one parameter, an object (not tested
// for 0). Reports the object's class name, then for every package that holds a class
// record, in the order first met, two file names (formats 0x238f8c and 0x22b37c, each
// cut after its first marker 0x229fe4) with the file manager's answer; each answer but -1
// gives the MD5 digest of the upper-case names so far (U runs on from pass A into pass B)
// and the formatted answer, in hexadecimal, through the three-text event. esi = this,
// edi = the frame. Entry 1 (0x4f647) is the return of pass A's concatenation.
namespace guest {
static void exec_package_digest_report_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto pass_a_key;
    GuardFrameEnter(ctx, 0x19c0dc, kDigestLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    ReadObjectParameter(ctx, 0x4f3b6);
    ReportClassName(ctx, kPackageReportText, kS, kT, 0x4f3c4);
    // The packages of all class records, each once.
    ConstructEmpty(ctx->ebp - kList);
    SetTryState(ctx, 3);
    CallThiscall(ctx, 0x4f422, class_iterator_begin, ctx->ebp - kIterator);
    while (S32(Read32(ctx->ebp - kIterator + 4)) < S32(Read32(kObjectArrayCount))) {
        const uint32_t record = Read32(Read32(kObjectArrayData) + 4 * Read32(ctx->ebp - kIterator + 4));
        CallCdecl(ctx, 0x4f44a, cast_checked_to_object52_b, Read32(record + 24));
        Write32(ctx->ebp - kValue, ctx->eax);
        CallThiscall(ctx, 0x4f45a, dyn_array_add_unique_4, ctx->ebp - kList, ctx->ebp - kValue);
        CallThiscall(ctx, 0x4f466, object_iterator_next, ctx->ebp - kIterator);
        YieldCheck(ctx);
    }
    Write32(ctx->ebp - kPackageIndex, 0);
package_loop:
    if (S32(Read32(ctx->ebp - kPackageIndex)) >= S32(Read32(ctx->ebp - kList + 4))) goto done;
    ConstructEmpty(ctx->ebp - kU);
    SetTryState(ctx, 4);
    PassToKey(ctx, false);
pass_a_key:  // 0x4f647
    SetTryState(ctx, 5);
    PassDigest(ctx, false);
    PassToKey(ctx, true);
    PassDigest(ctx, true);
    DestroyLocal(ctx, ctx->ebp - kK, 0x4fc40);
    DestroyLocal(ctx, ctx->ebp - kU, 0x4fc52);
    SetTryState(ctx, 3);
    DestroyLocal(ctx, ctx->ebp - kS, 0x4fc64);
    Write32(ctx->ebp - kPackageIndex, Read32(ctx->ebp - kPackageIndex) + 1);
    YieldCheck(ctx);
    goto package_loop;
done:
    SetTryState(ctx, -1);
    CallThiscall(ctx, 0x4fcb4, dyn_array_destroy_elem4_d_4ced0, ctx->ebp - kList);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}

// Script native, this-call (frame, result), ret 8: one parameter, an object (not tested
// for 0), whose class's full name goes to the script with the text at 0x238fe4 through
// the two-text event. esi = this, edi = the frame; the strings at [ebp-0x2c] and [ebp-0x38].
static void exec_class_name_report_body(GuestContext* ctx) {
    GuardFrameEnter(ctx, 0x19c110, 0x2c);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    ReadObjectParameter(ctx, 0x4fd86);
    ReportClassName(ctx, kClassNameReportText, 0x2c, 0x38, 0x4fd94);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
void DigestReportUnwind(GuestContext* ctx) {
    ScriptLocationUnwindFunclet(ctx, 0x238f2c, {0x4fd06, 0x4fd15, 0x4fd21, 0x4fd35, 0x4fd42}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}
void ClassNameReportUnwind(GuestContext* ctx) {
    ScriptLocationUnwindFunclet(ctx, 0x238fac, {0x4fe48, 0x4fe57, 0x4fe63, 0x4fe77, 0x4fe84}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}
}  // namespace guest
GUEST_FUNCTION(0x4f380, exec_package_digest_report) { exec_package_digest_report_body(ctx, 0); }
GUEST_ENTRY(0x4f647, exec_package_digest_report_4f647) { exec_package_digest_report_body(ctx, 1); }
// The funclet is 29 bytes (the unwind funclet follows at 0x4fcf7): both its slots lie
// more than 128 bytes below ebp, and its throw returns at its end. They are the frame's two
// free words there, caught above thrown as in the class-name report's guard.
GUEST_RETHROW_FUNCLET(0x4fcda, exec_package_digest_report_rethrow_funclet, -0xb0, -0xb4, eax, ecx, 0x4fcf7);
GUEST_FUNCTION(0x4fcf7, exec_package_digest_report_unwind_funclet) { DigestReportUnwind(ctx); }
GUEST_FUNCTION(0x4fd50, exec_class_name_report) { exec_class_name_report_body(ctx); }
GUEST_RETHROW_FUNCLET(0x4fe25, exec_class_name_report_rethrow_funclet, -0x14, -0x18, eax, ecx);
GUEST_FUNCTION(0x4fe39, exec_class_name_report_unwind_funclet) { ClassNameReportUnwind(ctx); }
// Six bytes into the funclet: spurious register exchanges, then the same steps.
GUEST_ENTRY(0x4fe3f, exec_class_name_report_4fe3f) { ClassNameReportUnwind(ctx); }
