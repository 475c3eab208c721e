// The base actor's changed-field list: 64 checks of the actor against its saved copy, each
// gated by the actor's own state bytes and flag words, with the array check at +944 that
// logs each changed element before its entry.
#include "guest/actor_package/changed_fields.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x4ff90, class_get_actor_base);
GUEST_EXTERN(0x69b10, find_object92_a);
GUEST_EXTERN(0x690e0, compare_dwords_not_equal);
GUEST_EXTERN(0x69110, object_call_vslot22_compare);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x6c590, wide_string_differs_nocase);

namespace guest {
namespace {
using namespace changed_fields;

constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0x4ff90, 0x230498};
constexpr List kBaseList{0x448184, 0x448100, 0, kActorBase, 0x77000};
constexpr uint32_t kBaseName = 0x2437a8;

// The actor's steering fields (bytes compared unsigned: +454 "at least 2" or "below 2").
uint32_t Word(uint32_t a, uint32_t offset) { return Read32(a + offset); }
uint8_t Byte(uint32_t a, uint32_t offset) { return Read8(a + offset); }
bool W1(uint32_t a) { return (Word(a, 392) & 0x80000) != 0 && Byte(a, 454) >= 2; }
bool W2(uint32_t a) { return !((Word(a, 1068) & 0x2) != 0 && (Word(a, 392) & 0x400000) != 0); }
bool W3(uint32_t a) { return W2(a) && Word(a, 528) != 0; }
bool W4(uint32_t a) { return (Word(a, 996) & 0x3) != 0; }
bool W5(uint32_t a) { return (Byte(a, 940) & 0x4) == 0 && ((Word(a, 1068) & 0x41) != 0 || Byte(a, 454) < 2); }
bool W6(uint32_t a) { return W5(a) && (Byte(a, 756) == 2 || Byte(a, 756) == 4 || (Byte(a, 644) & 0x1) != 0); }
bool W7(uint32_t a) { return Byte(a, 756) == 2; }
bool W8(uint32_t a) { return Byte(a, 756) == 4; }
bool W9(uint32_t a) { return Byte(a, 1000) != 0; }
bool W10(uint32_t a) { return Byte(a, 454) == 2; }
bool W11(uint32_t a) { return W10(a) && (Word(a, 1068) & 0x1) != 0 && (Word(a, 1068) & 0x40) == 0; }
bool W12(uint32_t a) { return W10(a) && (Word(a, 1068) & 0x1) != 0 && Byte(a, 452) == 5; }
bool W13(uint32_t a) { return W10(a) && (Word(a, 1068) & 0x1) == 0 && (Word(a, 392) & 0x1000000) != 0; }
bool W14(uint32_t a) { return Byte(a, 454) != 2 && (Word(a, 392) & 0x1000000) != 0; }
bool W15(uint32_t a) { return (Word(a, 392) & 0x1000200) != 0 || (W10(a) && (Word(a, 1068) & 0x41) != 0); }

constexpr GuestFunction kBase = class_get_actor_base;
constexpr Kind kB = Kind::kByte, kW = Kind::kWord, kBit = Kind::kBit, kOneWay = Kind::kBitOneWay,
               kVec = Kind::kVector, kVecCall = Kind::kVectorByCall, kRef = Kind::kReference,
               kRefCall = Kind::kReferenceByCall;

// Checks 1 to 64 in the order they run; frame state = check number. Check 39 is the array.
constexpr Check kChecks[] = {
    {460, kRef, 0, Always, kBase, 0x243dd4, 0x448180},        {453, kB, 0, Always, kBase, 0x2326bc, 0x44817c},
    {454, kB, 0, Always, kBase, 0x2326a4, 0x448178},          {996, kBit, 0x1, Always, kBase, 0x243db4, 0x448174},
    {996, kBit, 0x2, Always, kBase, 0x243d98, 0x448170},      {1000, kB, 0, Always, kBase, 0x243d84, 0x44816c},
    {40, kBit, 0x2, Always, kBase, 0x243d74, 0x448168},       {392, kBit, 0x100, Always, kBase, 0x243d58, 0x448164},
    {764, kRef, 0, Always, kBase, 0x2322d0, 0x448160},        {824, kW, 0, Always, kBase, 0x243d44, 0x44815c},
    {756, kB, 0, Always, kBase, 0x243d30, 0x448158},          {757, kB, 0, Always, kBase, 0x243d24, 0x448154},
    {856, kW, 0, Always, kBase, 0x243d00, 0x448150},          {860, kW, 0, Always, kBase, 0x243cdc, 0x44814c},
    {904, kW, 0, Always, kBase, 0x243cb8, 0x448148},          {760, kBit, 0x1, Always, kBase, 0x243ca4, 0x448144},
    {1072, kRef, 0, Always, kBase, 0x243c7c, 0x448140},       {532, kRef, 0, Always, kBase, 0x243c68, 0x44813c},
    {1068, kOneWay, 0x2, Always, kBase, 0x243c54, 0x448138},  {524, kRefCall, 0, W1, kBase, 0x243c3c, 0x448134},
    {528, kRef, 0, W2, kBase, 0x243c20, 0x448130},            {984, kB, 0, W3, kBase, 0x243c08, 0x44812c},
    {985, kB, 0, W3, kBase, 0x243bf0, 0x448128},              {996, kBit, 0x40, W4, kBase, 0x243bd8, 0x448124},
    {996, kBit, 0x10, W4, kBase, 0x243bbc, 0x448120},         {996, kBit, 0x20, W4, kBase, 0x243ba0, 0x44811c},
    {988, kW, 0, W4, kBase, 0x243b80, 0x448118},              {992, kW, 0, W4, kBase, 0x243b60, 0x448114},
    {620, kVec, 0, W5, kBase, 0x243b4c, 0x448110},            {632, kVecCall, 0, W6, kBase, 0x243b38, 0x44810c},
    {900, kB, 0, W7, kBase, 0x243b20, 0x448108},              {852, kW, 0, W7, kBase, 0x243b0c, 0x448104},
    {916, kBit, 0x1, W7, kBase, 0x243afc, 0x4480fc},          {901, kB, 0, W7, kBase, 0x243aec, 0x4480f8},
    {840, kVec, 0, W7, kBase, 0x243ad8, 0x4480f4},            {772, kRef, 0, W7, kBase, 0x2300fc, 0x4480f0},
    {916, kBit, 0x40, W7, kBase, 0x243ab8, 0x4480ec},         {768, kRef, 0, W7, kBase, 0x243aac, 0x4480e8},
    {944, kRef, 0, W7, kBase, 0x243a94, 0x4480e4},            {840, kVecCall, 0, W8, kBase, 0x243ad8, 0x4480e0},
    {820, kRefCall, 0, W8, kBase, 0x243a40, 0x4480dc},        {1001, kB, 0, W9, kBase, 0x243a28, 0x4480d8},
    {1002, kB, 0, W9, kBase, 0x243a08, 0x4480d4},             {1003, kB, 0, W9, kBase, 0x2439f4, 0x4480d0},
    {1004, kB, 0, W9, kBase, 0x2439d4, 0x4480cc},             {1005, kB, 0, W9, kBase, 0x2439bc, 0x4480c8},
    {1006, kB, 0, W9, kBase, 0x2439a4, 0x4480c4},             {1007, kB, 0, W9, kBase, 0x24398c, 0x4480c0},
    {1009, kB, 0, W9, kBase, 0x243968, 0x4480bc},             {1010, kB, 0, W9, kBase, 0x24394c, 0x4480b8},
    {1012, kBit, 0x1, W9, kBase, 0x243934, 0x4480b4},         {536, kRef, 0, W10, kBase, 0x243928, 0x4480b0},
    {452, kB, 0, W11, kBase, 0x243918, 0x4480ac},             {708, kVecCall, 0, W11, kBase, 0x2438fc, 0x4480a8},
    {1012, kBit, 0x10, W11, kBase, 0x2438ec, 0x4480a4},       {1012, kBit, 0x20, W12, kBase, 0x2438c8, 0x4480a0},
    {1012, kBit, 0x40, W12, kBase, 0x2438a4, 0x44809c},       {1028, kVecCall, 0, W12, kBase, 0x243888, 0x448098},
    {1040, kVecCall, 0, W12, kBase, 0x243868, 0x448094},      {452, kB, 0, W13, kBase, 0x243918, 0x448090},
    {452, kB, 0, W14, kBase, 0x243918, 0x44808c},             {708, kVec, 0, W14, kBase, 0x2438fc, 0x448088},
    {1012, kBit, 0x10, W14, kBase, 0x2438ec, 0x448084},       {684, kVec, 0, W15, nullptr, 0x2437e0, 0x448080},
};
static_assert(sizeof kChecks / sizeof kChecks[0] == 64);
constexpr size_t kArrayCheck = 38;  // check 39
constexpr uint32_t kArrayElements = 8;
constexpr uint32_t kLogDeviceGlobal = 0x2c2efc, kElementFormat = 0x243a50, kNameEntries = 0x381030,
                   kNameIndex = 32;

uint32_t NameText(uint32_t object) { return Read32(Read32(kNameEntries) + 4 * Read32(object + kNameIndex)) + 12; }

// Check 39: under W7 its lookup first, then each changed element's log line and entry
// (the field's index plus the element number).
void ArrayCheck(GuestContext* ctx) {
    const Check& c = kChecks[kArrayCheck];
    if (!c.gate(ctx->esi)) return;
    LookUpOnce(ctx, c, kBaseList, kArrayCheck + 1);
    for (uint32_t k = 0; k < kArrayElements; ++k) {
        const uint32_t offset = c.offset + 4 * k;
        if (MapValue(ctx, Read32(ctx->esi + offset), kBaseList) != Read32(ctx->edi + offset)) {
            const uint32_t field = Read32(c.slot);
            if (field != 0) {  // a lookup that returned 0: no name to log, no index
                CallCdecl(ctx, kBaseList.returns + 32, output_device_logf, Read32(kLogDeviceGlobal), kElementFormat,
                          NameText(field), k, NameText(ctx->esi));
                Append(ctx, c.slot, k);
            }
        }
        YieldCheck(ctx);
    }
}

// Entry 0: the whole routine; the others join the checks with the frame and esi, edi, ebx
// as they are (their stray leading operations are left out).
void actor_collect_changed_fields_body(GuestContext* ctx, size_t first, Phase phase) {
    if (first == 0 && phase == Phase::kCompare) {
        Open(ctx, 0x19e334);
        ClassGetInline(ctx, kActorBase, 0x75648);
        if ((Read32(ctx->eax + kClassFlags) & kListsFields) == 0 || Read8(ctx->esi + kByte453) != kListed453)
            return Close(ctx);
    }
    Steps(ctx, kChecks, kBaseList, first, phase, kArrayCheck);
    ArrayCheck(ctx);
    Steps(ctx, kChecks, kBaseList, kArrayCheck + 1, Phase::kCompare);
    Close(ctx);
}
}  // namespace
}  // namespace guest

// this-call (saved, passed on, cursor, map), ret 16: eax = the cursor after the entries of
// the fields that differ from the saved copy.
GUEST_FUNCTION(0x75620, actor_collect_changed_fields) {
    guest::actor_collect_changed_fields_body(ctx, 0, guest::changed_fields::Phase::kCompare);
}
// At the append of check 1, then checks 2 on.
GUEST_ENTRY(0x756e5, actor_collect_changed_fields_756e5) {
    guest::actor_collect_changed_fields_body(ctx, 0, guest::changed_fields::Phase::kAppend);
}
// At the append of check 6, then checks 7 on.
GUEST_ENTRY(0x7588e, actor_collect_changed_fields_7588e) {
    guest::actor_collect_changed_fields_body(ctx, 5, guest::changed_fields::Phase::kAppend);
}
// At the lookup of check 7 (its frame state's store), then the rest.
GUEST_ENTRY(0x758b6, actor_collect_changed_fields_758b6) {
    guest::actor_collect_changed_fields_body(ctx, 6, guest::changed_fields::Phase::kLookup);
}
GUEST_RETHROW_FUNCLET(0x7704f, actor_collect_changed_fields_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x77063, actor_collect_changed_fields_unwind_funclet, guest::kBaseName);
