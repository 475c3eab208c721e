// The base actor's changed-field list: 64 checks of the actor against its saved copy, each
// gated by the actor's own state bytes and flag words, with the array check at +944 that
// logs each changed element before its entry; and the lists of actor2148_b, actor3428_b
// (behind actor2148_b's) and actor2044, on the same per-field step; the test whether two
// touching actors still overlap; and the writer of an object's marked fields as text.
#include "guest/engine/actor_classes/changed_fields.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x4ff90, class_get_actor_base);
GUEST_EXTERN(0x69b10, find_object92_a);
GUEST_EXTERN(0x690e0, compare_dwords_not_equal);
GUEST_EXTERN(0x69110, object_call_vslot22_compare);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x6c590, wide_string_differs_nocase);
GUEST_EXTERN(0x500b0, class_get_actor2148_b);
GUEST_EXTERN(0x500e0, class_get_actor3428_b);
GUEST_EXTERN(0x4ffc0, class_get_actor2044);
GUEST_EXTERN(0x770a0, actor2148_b_collect_changed_fields);
GUEST_EXTERN(0x69bb0, class_get_actor1172_b);
GUEST_EXTERN(0x74330, actor1196_has_ref820);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x154d0, field_iterator_next);
GUEST_EXTERN(0x368d0, cast_to_object100_a);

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

// Element k of check 39 changed: its log line and its entry (the field's index plus k).
void ArrayElementChanged(GuestContext* ctx, uint32_t k) {
    const Check& c = kChecks[kArrayCheck];
    const uint32_t field = Read32(c.slot);
    if (field == 0) return;  // a lookup that returned 0: no name to log, no index
    CallCdecl(ctx, kBaseList.returns + 32, output_device_logf, Read32(kLogDeviceGlobal), kElementFormat,
              NameText(field), k, NameText(ctx->esi));
    Append(ctx, c.slot, k);
}
// The loop's passes from element `first` on.
void ArrayPasses(GuestContext* ctx, uint32_t first) {
    const Check& c = kChecks[kArrayCheck];
    for (uint32_t k = first; k < kArrayElements; ++k) {
        const uint32_t offset = c.offset + 4 * k;
        const uint32_t saved = Read32(ctx->edi + offset);
        if (MapValue(ctx, Read32(ctx->esi + offset), kBaseList) != saved) ArrayElementChanged(ctx, k);
        YieldCheck(ctx);
    }
}
// Check 39: under W7 its lookup first, whether or not an element differs, then the passes.
// `gated` false: inside W7's branch already.
void ArrayCheck(GuestContext* ctx, bool gated = true) {
    const Check& c = kChecks[kArrayCheck];
    if (gated && !c.gate(ctx->esi)) return;
    LookUpOnce(ctx, c, kBaseList, kArrayCheck + 1);
    ArrayPasses(ctx, 0);
}

// Checks `from` (0-based) to the end, each under its gate, then the epilogue.
void RunFrom(GuestContext* ctx, size_t from) {
    if (from <= kArrayCheck) {
        Steps(ctx, kChecks, kBaseList, from, Phase::kCompare, kArrayCheck);
        ArrayCheck(ctx);
        from = kArrayCheck + 1;
    }
    Steps(ctx, kChecks, kBaseList, from, Phase::kCompare);
    Close(ctx);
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
    Steps(ctx, kChecks, kBaseList, first, phase, first + 1);
    RunFrom(ctx, first + 1);
}

// Check indices (0-based) of the groups the entries below join.
constexpr size_t kField12 = 11, kField20 = 19, kField21 = 20, kField24 = 23, kField36 = 35, kField37 = 36,
                 kField42 = 41, kField62 = 61, kField63 = 62, kField64 = 63;

// The lookup of check `index` from the push of its name text (0 pushed, or pushed here
// with `push_zero`), eax = the class; then its append.
void LookUpFromNamePush(GuestContext* ctx, size_t index, bool push_zero) {
    const Check& c = kChecks[index];
    if (push_zero) Push(ctx, 0);
    Push(ctx, c.name_text);
    Push(ctx, ctx->eax);
    Call(ctx, kBaseList.returns + 8, find_object92_a);
    ctx->esp += 12;
    Write32(c.slot, ctx->eax);
    SetTryState(ctx, 0);
    Append(ctx, c.slot);
}
// Check 20 compared (its +454 test passed), then the rest.
void Field20Ungated(GuestContext* ctx) {
    Steps(ctx, kChecks, kBaseList, kField20, Phase::kCompare, kField20 + 1, 0, false);
    RunFrom(ctx, kField21);
}
// Inside +756 = 2's branch from check `from`: its checks and the array untested, then the
// checks after the branches on +756 (those of +756 = 4 are not reached).
void InsideByte756Is2(GuestContext* ctx, size_t from) {
    Steps(ctx, kChecks, kBaseList, from, Phase::kCompare, kArrayCheck, 0, false);
    ArrayCheck(ctx, false);
    RunFrom(ctx, kField42);
}
// The index in ecx stored at the cursor, the cursor advanced.
void StoreIndex(GuestContext* ctx) {
    Write32(ctx->ebx, ctx->ecx);
    ctx->ebx += 4;
}
void RaiseByte(uint32_t address, uint8_t by) { Write8(address, static_cast<uint8_t>(Read8(address) + by)); }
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
// Inside the setting of check 12's guard bit: bytes at eax raised by cl, then by al; eax
// stored as the guard word; check 12's lookup and the rest.
GUEST_ENTRY(0x75a84, actor_collect_changed_fields_75a84) {
    guest::RaiseByte(ctx->eax, guest::Lo8(ctx->ecx));
    guest::RaiseByte(ctx->eax, guest::Lo8(ctx->eax));
    Write32(guest::kBaseList.guard_low, ctx->eax);
    guest::actor_collect_changed_fields_body(ctx, guest::kField12, guest::changed_fields::Phase::kLookup);
}
// Check 12's lookup at the push of its name text (0 pushed, eax = the class).
GUEST_ENTRY(0x75a98, actor_collect_changed_fields_75a98) {
    guest::LookUpFromNamePush(ctx, guest::kField12, false);
    guest::RunFrom(ctx, guest::kField12 + 1);
}
// Inside the +454 test before check 20: the word at eax raised by eax, the byte at edx by
// al; then the branch on that add's carry past check 20.
GUEST_ENTRY(0x75d8c, actor_collect_changed_fields_75d8c) {
    Write32(ctx->eax, Read32(ctx->eax) + ctx->eax);
    const uint32_t sum = Read8(ctx->edx) + guest::Lo8(ctx->eax);
    Write8(ctx->edx, static_cast<uint8_t>(sum));
    ctx->cf = sum > 0xFF ? 1 : 0;
    if (ctx->cf != 0) return guest::RunFrom(ctx, guest::kField21);
    guest::Field20Ungated(ctx);
}
// Inside the same test: the byte at eax raised by al, dh by the byte at edx + 0x6E (the
// branch swallowed); check 20 compared untested.
GUEST_ENTRY(0x75d8d, actor_collect_changed_fields_75d8d) {
    guest::RaiseByte(ctx->eax, guest::Lo8(ctx->eax));
    guest::SetHi8(ctx->edx, guest::Hi8(ctx->edx) + Read8(ctx->edx + 0x6E));
    guest::Field20Ungated(ctx);
}
// The branch past check 20 on the carry flag as it arrives.
GUEST_ENTRY(0x75d90, actor_collect_changed_fields_75d90) {
    if (ctx->cf != 0) return guest::RunFrom(ctx, guest::kField21);
    guest::Field20Ungated(ctx);
}
// Check 20's comparison call with edx as the saved copy, then its append and the rest.
GUEST_ENTRY(0x75d98, actor_collect_changed_fields_75d98) {
    using namespace guest::changed_fields;
    const Check& c = guest::kChecks[guest::kField20];
    CallCdecl(ctx, guest::kBaseList.returns + 16, guest::object_call_vslot22_compare, Read32(ctx->esi + c.offset),
              Read32(ctx->edx + c.offset), Read32(ctx->ebp + 20));
    if (ctx->eax != 0) Step(ctx, c, guest::kBaseList, guest::kField20 + 1, Phase::kGuardTest);
    guest::RunFrom(ctx, guest::kField21);
}
// Check 21's lookup behind its class getter (eax = the class); then checks 22 and 23 under
// +528 alone (inside +528's branch) and the rest.
GUEST_ENTRY(0x75e60, actor_collect_changed_fields_75e60) {
    guest::LookUpFromNamePush(ctx, guest::kField21, true);
    if (Read32(ctx->esi + 528) != 0)
        guest::Steps(ctx, guest::kChecks, guest::kBaseList, guest::kField21 + 1, guest::changed_fields::Phase::kCompare,
                     guest::kField24, 0, false);
    guest::RunFrom(ctx, guest::kField24);
}
// Inside +756 = 2's branch: check 36 through the map with ecx the saved copy and edx the
// actor, then that branch's rest.
GUEST_ENTRY(0x7641b, actor_collect_changed_fields_7641b) {
    using namespace guest::changed_fields;
    const Check& c = guest::kChecks[guest::kField36];
    // The saved reference is loaded from ecx first: the checker's call leaves ecx as it likes.
    const uint32_t saved = Read32(ctx->ecx + c.offset);
    if (MapValue(ctx, Read32(ctx->edx + c.offset), guest::kBaseList) != saved)
        Step(ctx, c, guest::kBaseList, guest::kField36 + 1, Phase::kGuardTest);
    guest::InsideByte756Is2(ctx, guest::kField37);
}
// Inside check 37's slot load: esp + 1, the byte at edi raised by cl, bh = 0x48, esi + 1;
// then ecx stored at the cursor and the branch's rest from check 38.
GUEST_ENTRY(0x764ca, actor_collect_changed_fields_764ca) {
    ctx->esp += 1;
    guest::RaiseByte(ctx->edi, guest::Lo8(ctx->ecx));
    guest::SetHi8(ctx->ebx, 0x48);
    ctx->esi += 1;
    guest::StoreIndex(ctx);
    guest::InsideByte756Is2(ctx, guest::kField37 + 1);
}
// Inside the array loop's name-table load: al + 0x90; then, from the load of the log
// device, the current pass's log line and element, the loop's next passes, and the rest
// as after 0x7641b. Reading taken (the registers are not given): edx holds the current
// pass's element number, and the log line's arguments are all pushed from the join on (the
// field's name from its slot, the actor's name from esi), so eax's sum is not used after.
GUEST_ENTRY(0x765c0, actor_collect_changed_fields_765c0) {
    guest::SetLo8(ctx->eax, guest::Lo8(ctx->eax) + 0x90u);
    const uint32_t pass = ctx->edx;
    guest::ArrayElementChanged(ctx, pass);
    YieldCheck(ctx);
    guest::ArrayPasses(ctx, pass + 1);
    guest::RunFrom(ctx, guest::kField42);
}
// Inside check 60's index read: eax - 1, esi + 1; ecx stored at the cursor; then check 64
// under its gate (the branch of checks 61 to 63 is not reached).
GUEST_ENTRY(0x76e5b, actor_collect_changed_fields_76e5b) {
    ctx->eax -= 1;
    ctx->esi += 1;
    guest::StoreIndex(ctx);
    guest::RunFrom(ctx, guest::kField64);
}
// Inside +395 bit 0x01's branch before check 62: al - 0x8B - carry, al and cl exchanged,
// al + the byte at eax, the byte at ebx raised by bh, eax and ecx exchanged, al + the byte
// at eax, the byte at ebp + 0x0E raised by dh; then check 62's third word, check 63
// (inside the branch) and check 64.
GUEST_ENTRY(0x76ed2, actor_collect_changed_fields_76ed2) {
    using namespace guest::changed_fields;
    guest::SetLo8(ctx->eax, guest::Lo8(ctx->eax) - 0x8Bu - ctx->cf);
    const uint8_t al = guest::Lo8(ctx->eax);
    guest::SetLo8(ctx->eax, guest::Lo8(ctx->ecx));
    guest::SetLo8(ctx->ecx, al);
    guest::SetLo8(ctx->eax, guest::Lo8(ctx->eax) + Read8(ctx->eax));
    guest::RaiseByte(ctx->ebx, guest::Hi8(ctx->ebx));
    const uint32_t was_eax = ctx->eax;
    ctx->eax = ctx->ecx;
    ctx->ecx = was_eax;
    guest::SetLo8(ctx->eax, guest::Lo8(ctx->eax) + Read8(ctx->eax));
    guest::RaiseByte(ctx->ebp + 0x0E, guest::Hi8(ctx->edx));
    const Check& c = guest::kChecks[guest::kField62];
    if (Read32(ctx->esi + c.offset + 8) != Read32(ctx->edi + c.offset + 8))
        Step(ctx, c, guest::kBaseList, guest::kField62 + 1, Phase::kGuardTest);
    guest::Steps(ctx, guest::kChecks, guest::kBaseList, guest::kField63, Phase::kCompare, guest::kField64, 0, false);
    guest::RunFrom(ctx, guest::kField64);
}
// The epilogue at its first pop (ecx = the chain head to restore): eax = ebx.
GUEST_ENTRY(0x77084, actor_collect_changed_fields_77084) {
    ctx->eax = ctx->ebx;
    guest::GuardFrameLeaveTail(ctx);
    guest::Ret(ctx, 16);
}
// The restore of the chain head from ecx, eax as it is.
GUEST_ENTRY(0x77088, actor_collect_changed_fields_77088) {
    Write32(guest::Fs(ctx, 0), ctx->ecx);
    ctx->ebx = guest::Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = guest::Pop(ctx);
    guest::Ret(ctx, 16);
}
// Inside that restore: the byte at eax raised by al; then pop ebx and the exit.
GUEST_ENTRY(0x7708d, actor_collect_changed_fields_7708d) {
    guest::RaiseByte(ctx->eax, guest::Lo8(ctx->eax));
    ctx->ebx = guest::Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = guest::Pop(ctx);
    guest::Ret(ctx, 16);
}
GUEST_RETHROW_FUNCLET(0x7704f, actor_collect_changed_fields_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x77063, actor_collect_changed_fields_unwind_funclet, guest::kBaseName);

// ---- actor2148_b, actor3428_b, actor2044 ----
namespace guest {
namespace {
constexpr uint32_t kPackageText = 0x230498;
constexpr ClassRef kActor2148B{0x448bb8, 0xc9d90, 0xc2870, 0x500b0, kPackageText};
constexpr ClassRef kActor3428B{0x448bc0, 0xc9f10, 0xcbff0, 0x500e0, kPackageText};
constexpr ClassRef kActor2044{0x448ba4, 0xb6a50, 0xb68b0, 0x4ffc0, kPackageText};

// The step's calls return behind each list's entries; the parent call 16 bytes before and
// the class read in line 8 bytes before.
constexpr List kList2148B{0x4481d4, 0, 0, kActor2148B, 0x77850};
constexpr List kList3428B{0x44820c, 0, 0, kActor3428B, 0x77e80};
constexpr List kList3428BTail{0x44820c, 0, 1, kActor3428B, 0x77e80, true};  // rows 12, 13: states 13, 14
constexpr List kList2044{0x44822c, 0, 0, kActor2044, 0x78200};
constexpr int32_t kStringCopyState = 12;  // actor3428_b's second string copy

constexpr GuestFunction k2148 = class_get_actor2148_b, k3428 = class_get_actor3428_b, k2044 = class_get_actor2044;
constexpr Check kChecks2148B[] = {
    {1312, kRef, 0, Always, k2148, 0x243fd4, 0x4481d0},      {1316, kRef, 0, Always, k2148, 0x243fbc, 0x4481cc},
    {1720, kRef, 0, Always, k2148, 0x243f90, 0x4481c8},      {1404, kW, 0, Always, k2148, 0x243f80, 0x4481c4},
    {1104, kBit, 0x80, Always, k2148, 0x243f70, 0x4481c0},   {1092, kBit, 0x02, Always, k2148, 0x243f5c, 0x4481bc},
    {1600, kRef, 0, Always, k2148, 0x243f38, 0x4481b8},      {1340, kRef, 0, Always, k2148, 0x243f1c, 0x4481b4},
    {1216, kW, 0, Always, k2148, 0x243f04, 0x4481b0},        {1220, kW, 0, Always, k2148, 0x243eec, 0x4481ac},
    {1224, kW, 0, Always, k2148, 0x243ed8, 0x4481a8},        {1228, kW, 0, Always, k2148, 0x243ec4, 0x4481a4},
    {1232, kW, 0, Always, k2148, 0x243eb8, 0x4481a0},        {1240, kW, 0, Always, k2148, 0x243ea0, 0x44819c},
    {1092, kBit, 0x01, Always, k2148, 0x243e88, 0x448198},   {1172, kRef, 0, Always, k2148, 0x243e70, 0x448194},
    {1604, kW, 0, Always, k2148, 0x243e48, 0x448190},        {1344, kVec, 0, Always, k2148, 0x243e2c, 0x44818c},
    {1372, kW, 0, Always, k2148, 0x243e18, 0x448188},
};
constexpr Check kChecks3428B[] = {
    {2548, kRef, 0, Always, k3428, 0x244194, 0x448208},      {2588, kRef, 0, Always, k3428, 0x24417c, 0x448204},
    {2584, kRef, 0, Always, k3428, 0x24416c, 0x448200},      {3296, kRef, 0, Always, k3428, 0x244144, 0x4481fc},
    {2708, kBit, 0x800, Always, k3428, 0x244128, 0x4481f8},  {2708, kBit, 0x10000, Always, k3428, 0x244108, 0x4481f4},
    {3316, kVec, 0, Always, k3428, 0x2440e0, 0x4481f0},      {3328, kW, 0, Always, k3428, 0x2440c0, 0x4481ec},
    {3332, kVec, 0, Always, k3428, 0x244090, 0x4481e8},      {3344, kW, 0, Always, k3428, 0x244074, 0x4481e4},
    {3348, kW, 0, Always, k3428, 0x24405c, 0x4481e0},
    {2484, Kind::kWideString, 0, Always, k3428, 0x244048, 0x4481dc},
    {2708, kBit, 0x01, Always, k3428, 0x24402c, 0x4481d8},
};
constexpr Check kChecks2044[] = {
    {1852, kVec, 0, Always, k2044, 0x244294, 0x448228}, {1864, kW, 0, Always, k2044, 0x244274, 0x448224},
    {1868, kW, 0, Always, k2044, 0x244258, 0x448220}, {1872, kW, 0, Always, k2044, 0x24423c, 0x44821c},
    {1876, kVec, 0, Always, k2044, 0x24421c, 0x448218}, {1888, kVec, 0, Always, k2044, 0x244200, 0x448214},
    {1900, kVec, 0, Always, k2044, 0x2441e4, 0x448210},
};
constexpr size_t kRow12 = 11;  // actor3428_b's string row

bool Bits1068(GuestContext* ctx, uint32_t mask) { return (Read8(ctx->esi + 1068) & mask) != 0; }
bool Listed453(GuestContext* ctx) { return Read8(ctx->esi + kByte453) == kListed453; }
bool ClassLists(uint32_t record) { return (Read32(record + kClassFlags) & kListsFields) != 0; }

// actor2148_b: fields 1 to 5 under +453 = 4, fields 6 to 17 also under +1068 bit 0x02 (from
// check `first`, in `phase`; an entry past a group's test runs the rest of it untested).
void Fields2148BMain(GuestContext* ctx, size_t first, Phase phase) {
    if (first < 5) {
        Steps(ctx, kChecks2148B, kList2148B, first, phase, 5);
        first = 5;
        phase = Phase::kCompare;
        if (!Bits1068(ctx, 0x02)) return;
    }
    Steps(ctx, kChecks2148B, kList2148B, first, phase, 17);
}
// Field 18 under +1068 bit 0x80, or bits 0x02 and 0x01 with +1092 bit 0x02; field 19 under
// +1068 bit 0x80. Then the list closes.
void Fields2148BTail(GuestContext* ctx) {
    if (Bits1068(ctx, 0x80) || (Bits1068(ctx, 0x02) && Bits1068(ctx, 0x01) && (Read8(ctx->esi + 1092) & 0x02) != 0))
        Steps(ctx, kChecks2148B, kList2148B, 17, Phase::kCompare, 18);
    if (Bits1068(ctx, 0x80)) Steps(ctx, kChecks2148B, kList2148B, 18, Phase::kCompare, 19);
    Close(ctx);
}

enum class From2148B : uint8_t { kEntry, kClassRegistered, kField1Guard, kField9Compare, kField16Call };
constexpr uint32_t kHandler2148B = 0x19e462;
constexpr uint32_t kParentReturn2148B = 0x770e4, kRegisterReturn2148B = 0x770f9, kLinkReturn2148B = 0x77106;

void List2148B(GuestContext* ctx, From2148B from) {
    switch (from) {
    case From2148B::kEntry: break;
    case From2148B::kClassRegistered: ctx->eax += 0x04C48300; goto class_registered;
    case From2148B::kField1Guard:
        ctx->eax += 1;
        Fields2148BMain(ctx, 0, Phase::kGuardTest);
        return Fields2148BTail(ctx);
    case From2148B::kField9Compare:  // eax = the actor's word, ecx = the saved copy
        if (ctx->eax != Read32(ctx->ecx + kChecks2148B[8].offset)) Step(ctx, kChecks2148B[8], kList2148B, 9, Phase::kGuardTest);
        Fields2148BMain(ctx, 9, Phase::kCompare);
        return Fields2148BTail(ctx);
    case From2148B::kField16Call: {  // the reference in edx pushed, called through eax's slot 22
        SetLo8(ctx->edx, 0x94);
        const uint32_t target = ctx->ebx + 0x018B144D;
        Write8(target, static_cast<uint8_t>(Read8(target) + Lo8(ctx->ecx)));
        Push(ctx, ctx->edx);
        Call(ctx, kList2148B.returns + 24, Read32(ctx->eax + 4 * kMapTestSlot));
        const Check& c = kChecks2148B[15];
        if ((ctx->eax != 0 ? Read32(ctx->esi + c.offset) : 0) != Read32(ctx->edi + c.offset))
            Step(ctx, c, kList2148B, 16, Phase::kGuardTest);
        Fields2148BMain(ctx, 16, Phase::kCompare);
        return Fields2148BTail(ctx);
    }
    }
    Open(ctx, kHandler2148B);
    CallParent(ctx, actor_collect_changed_fields, kParentReturn2148B);
    ctx->eax = Read32(kActor2148B.global);
    if (ctx->eax == 0) {
        Push(ctx, kActor2148B.package);
        Call(ctx, kRegisterReturn2148B, kActor2148B.registration);
        ctx->esp += 4;
    class_registered:
        Write32(kActor2148B.global, ctx->eax);
        Call(ctx, kLinkReturn2148B, kActor2148B.link);
        ctx->eax = Read32(kActor2148B.global);
    }
    if (!ClassLists(ctx->eax)) return Close(ctx);
    if (Listed453(ctx)) Fields2148BMain(ctx, 0, Phase::kCompare);
    Fields2148BTail(ctx);
}

// The lists of actor3428_b and actor2044 run under the host guard (their frame handlers have
// no address): push ebp, the frame's state word and a spare word, the guard, ebx, esi, edi.
constexpr uint32_t kHostLocals = 8;
constexpr uint32_t kName3428B = 0x243fe8, kName2044 = 0x2441ac;
void HostOpen(GuestContext* ctx, uint32_t name_text) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kHostLocals;
    HostGuardEnter(ctx, name_text);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Registers(ctx);
}
// eax = the cursor; the registers and the guard taken back from their places below ebp.
void HostClose(GuestContext* ctx) {
    ctx->eax = ctx->ebx;
    ctx->esp = ctx->ebp - kHostLocals - kHostGuardBytes - 12;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    HostGuardLeave(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, 16);
}

// The steps of rows `first` to `end` (0-based) under the host guard: while a row's flag bit
// is clear, an exception leaving its step clears it again (the bit is set before the lookup).
template <size_t N>
void HostSteps(GuestContext* ctx, const Check (&checks)[N], const List& list, size_t first, Phase phase,
               size_t end = N, int32_t copy_state = 0) {
    for (size_t i = first; i < end; ++i) {
        const uint32_t n = static_cast<uint32_t>(i + 1), guard = GuardWord(list, n), bit = GuardBit(n);
        const bool clear = (Read32(guard) & bit) == 0;
        if (clear) HostUnwindClearBitsEnter(ctx, guard, bit);
        Step(ctx, checks[i], list, n, i == first ? phase : Phase::kCompare, copy_state);
        if (clear) HostUnwindClearBitsLeave(ctx);
    }
}

// actor3428_b: under +453 = 4, rows 1 to 9 with +1068 bit 0x02 and rows 10, 11 with bit 0x80;
// otherwise rows 12 and 13.
void Rows3428BListed(GuestContext* ctx, size_t first, Phase phase) {
    if (first < 9) {
        HostSteps(ctx, kChecks3428B, kList3428B, first, phase, 9);
    }
    if (Bits1068(ctx, 0x80)) HostSteps(ctx, kChecks3428B, kList3428B, 9, Phase::kCompare, 11);
}
void Rows3428BOther(GuestContext* ctx, size_t first, Phase phase) {
    HostSteps(ctx, kChecks3428B, kList3428BTail, first, phase, 13, kStringCopyState);
}
void List3428B(GuestContext* ctx) {
    HostOpen(ctx, kName3428B);
    CallParent(ctx, actor2148_b_collect_changed_fields, kList3428B.returns - 16);
    ClassGetInline(ctx, kActor3428B, kList3428B.returns - 8);
    if (ClassLists(ctx->eax)) {
        if (!Listed453(ctx)) {
            Rows3428BOther(ctx, kRow12, Phase::kCompare);
        } else {
            if (Bits1068(ctx, 0x02)) HostSteps(ctx, kChecks3428B, kList3428B, 0, Phase::kCompare, 9);
            Rows3428BListed(ctx, 9, Phase::kCompare);
        }
    }
    HostClose(ctx);
}

// actor2044: every row under +453 = 4.
void List2044(GuestContext* ctx) {
    HostOpen(ctx, kName2044);
    CallParent(ctx, actor_collect_changed_fields, kList2044.returns - 16);
    ClassGetInline(ctx, kActor2044, kList2044.returns - 8);
    if (ClassLists(ctx->eax) && Listed453(ctx)) HostSteps(ctx, kChecks2044, kList2044, 0, Phase::kCompare);
    HostClose(ctx);
}
}  // namespace
}  // namespace guest

using guest::From2148B;

// Each list: this-call (saved, passed on, cursor, map), ret 16: eax = the cursor after the
// parent's entries and its own.
GUEST_FUNCTION(0x770a0, actor2148_b_collect_changed_fields) { guest::List2148B(ctx, From2148B::kEntry); }
// Inside the class registration's call: eax += 0x04C48300 (the stack adjustment swallowed),
// then the store into the class global, the link and the rest.
GUEST_ENTRY(0x770f7, actor2148_b_collect_changed_fields_770f7) { guest::List2148B(ctx, From2148B::kClassRegistered); }
// Inside the jump past field 1's append: eax + 1, then field 1's guard test (no comparison).
GUEST_ENTRY(0x7714c, actor2148_b_collect_changed_fields_7714c) { guest::List2148B(ctx, From2148B::kField1Guard); }
// Inside the load that begins field 6's test: its bytes end in their own ret 0x7402.
GUEST_ENTRY(0x77316, actor2148_b_collect_changed_fields_77316) {
    const uint32_t was_eax = ctx->eax;
    ctx->eax = ctx->ecx;
    ctx->ecx = was_eax;
    ctx->esp += 1;
    const uint32_t target = ctx->ebx + 0x90330845;
    Write8(target, static_cast<uint8_t>(Read8(target) + guest::Lo8(ctx->ecx)));
    ctx->esp += 1;
    guest::SetHi8(ctx->edx, static_cast<uint32_t>(guest::Hi8(ctx->edx)) * 2);
    return guest::Ret(ctx, 0x7402);
}
// Field 9's comparison: eax = the actor's word at +1216, ecx = the saved copy.
GUEST_ENTRY(0x7744d, actor2148_b_collect_changed_fields_7744d) { guest::List2148B(ctx, From2148B::kField9Compare); }
// Inside the load that begins field 16's test: dl = 0x94, a byte at ebx + 0x018B144D raised
// by cl, then the push of edx and the map's call through the vtable in eax.
GUEST_ENTRY(0x776cf, actor2148_b_collect_changed_fields_776cf) { guest::List2148B(ctx, From2148B::kField16Call); }
GUEST_RETHROW_FUNCLET(0x77893, actor2148_b_collect_changed_fields_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x778a7, actor2148_b_collect_changed_fields_unwind_funclet, 0x243de0);

GUEST_FUNCTION(0x778d0, actor3428_b_collect_changed_fields) { guest::List3428B(ctx); }
// Inside row 3's append: a byte at edx + 0xB70F0044 raised by al, eax - 1, esi + 1; then
// ecx stored at the cursor, the cursor advanced, rows 4 on.
GUEST_ENTRY(0x77a89, actor3428_b_collect_changed_fields_77a89) {
    using namespace guest::changed_fields;
    const uint32_t target = ctx->edx + 0xB70F0044;
    Write8(target, static_cast<uint8_t>(Read8(target) + guest::Lo8(ctx->eax)));
    ctx->eax -= 1;
    ctx->esi += 1;
    Write32(ctx->ebx, ctx->ecx);
    ctx->ebx += 4;
    guest::Rows3428BListed(ctx, 3, Phase::kCompare);
    guest::HostClose(ctx);
}
// Inside row 12's step: byte 0 at ebp + 2 * ecx - 0x75, eax | 0x82, esp + 1, a byte at
// eax + 0x800 raised by bh; then row 12's guard test, lookup and append, and row 13.
GUEST_ENTRY(0x77e08, actor3428_b_collect_changed_fields_77e08) {
    using namespace guest::changed_fields;
    Write8(ctx->ebp + 2 * ctx->ecx - 0x75, 0);
    ctx->eax |= 0x82;
    ctx->esp += 1;
    const uint32_t target = ctx->eax + 0x800;
    Write8(target, static_cast<uint8_t>(Read8(target) + guest::Hi8(ctx->ebx)));
    guest::Rows3428BOther(ctx, guest::kRow12, Phase::kGuardTest);
    guest::HostClose(ctx);
}
// Their catch funclets: the host guard stands for the frame, so nothing reaches them.
GUEST_UNTRANSLATED_ENTRY(0x77ec8, actor3428_b_collect_changed_fields_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x77edc, actor3428_b_collect_changed_fields_unwind_funclet);

GUEST_FUNCTION(0x77f00, actor2044_collect_changed_fields) { guest::List2044(ctx); }
// ebp + 1, then row 2's guard test, lookup and append, and rows 3 on.
GUEST_ENTRY(0x78000, actor2044_collect_changed_fields_78000) {
    using namespace guest::changed_fields;
    ctx->ebp += 1;
    guest::HostSteps(ctx, guest::kChecks2044, guest::kList2044, 1, Phase::kGuardTest);
    guest::HostClose(ctx);
}
// Inside row 6's append: al + 0x82 + carry, dh + al, esp and ebp + 1, the direction flag
// cleared, bytes at ebx + 0x44821415 and at edi raised by cl, bh = 0x42, esi + 1; then eax
// stored at the cursor, the cursor advanced, row 7.
GUEST_ENTRY(0x781b1, actor2044_collect_changed_fields_781b1) {
    using namespace guest::changed_fields;
    guest::SetLo8(ctx->eax, guest::Lo8(ctx->eax) + 0x82u + (ctx->cf != 0 ? 1u : 0u));
    guest::SetHi8(ctx->edx, guest::Hi8(ctx->edx) + guest::Lo8(ctx->eax));
    ctx->esp += 1;
    ctx->ebp += 1;
    ctx->df = 0;
    const uint32_t first = ctx->ebx + 0x44821415, second = ctx->edi;
    Write8(first, static_cast<uint8_t>(Read8(first) + guest::Lo8(ctx->ecx)));
    Write8(second, static_cast<uint8_t>(Read8(second) + guest::Lo8(ctx->ecx)));
    guest::SetHi8(ctx->ebx, 0x42);
    ctx->esi += 1;
    Write32(ctx->ebx, ctx->eax);
    ctx->ebx += 4;
    guest::HostSteps(ctx, guest::kChecks2044, guest::kList2044, 6, Phase::kCompare);
    guest::HostClose(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x78249, actor2044_collect_changed_fields_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x7825d, actor2044_collect_changed_fields_unwind_funclet);

// ---- the touch overlap test ----
namespace guest {
namespace {
constexpr uint32_t kFlags = 392, kWideBit = 0x20000000, kWholeRadius = 400, kLinkedActor = 504;
constexpr uint32_t kLocation = 620, kPrimitive = 820, kRadius = 988, kHeight = 992;
constexpr uint32_t kRadiusWidening = 0x23d298;  // K
constexpr uint32_t kCheckResultBytes = 44;
constexpr uint32_t kPointTestSlot = 22;

// Does the object's class chain (+36, then +40) hold actor1172_b? (the class asked for first)
bool IsActor1172B(GuestContext* ctx, uint32_t object, uint32_t return_address) {
    Call(ctx, return_address, class_get_actor1172_b);
    return ClassChainHolds(ctx, Read32(object + 36), ctx->eax);
}
double Field(uint32_t actor, uint32_t offset) { return ReadF32(actor + offset); }

// The point test of `owner`'s primitive for `other`'s cylinder at `other`'s location:
// eax = 1 when it answers 0 (contact).
void PointTest(GuestContext* ctx, uint32_t owner, uint32_t other, uint32_t return_address) {
    const uint32_t primitive = Read32(owner + kPrimitive);
    CallThiscall(ctx, return_address, VirtualTarget(primitive, kPointTestSlot), primitive, ctx->esp, owner,
                 Read32(other + kLocation), Read32(other + kLocation + 4), Read32(other + kLocation + 8),
                 Read32(other + kRadius), Read32(other + kRadius), Read32(other + kHeight), 0u);
    ctx->eax = ctx->eax == 0 ? 1 : 0;
}

// esi = A (this), edi = B; below them the 44-byte CheckResult. Entry 1 begins at the last
// comparison of the widened form: dz² in st(0), R + A.height in st(1), that frame laid out.
void actor_touch_overlap_test_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto widened_vertical;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kCheckResultBytes;
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, kCheckResultBytes + 12);
    if (IsActor1172B(ctx, ctx->esi, 0x782a0)) goto primitives;
    if (IsActor1172B(ctx, ctx->edi, 0x782b8) || Read32(ctx->esi + kLinkedActor) == ctx->edi) goto primitives;
    {
        const uint32_t a = ctx->esi, b = ctx->edi;
        const double dx = Field(a, kLocation) - Field(b, kLocation);
        const double dy = Field(a, kLocation + 4) - Field(b, kLocation + 4);
        const double horizontal = dx * dx + dy * dy;
        if ((Read32(b + kFlags) & kWideBit) == 0) {
            const double rsum = Field(b, kRadius) + Field(a, kRadius);
            if (!(horizontal < rsum * rsum)) {
                ctx->eax = 0;
                goto exit;
            }
            const double dz = Field(a, kLocation + 8) - Field(b, kLocation + 8);
            const double hsum = Field(b, kHeight) + Field(a, kHeight);
            ctx->eax = dz * dz < hsum * hsum ? 1 : 0;
            goto exit;
        }
        // Widened: R = the larger of B's whole radius and B.radius + K (that sum rounded to
        // single precision when it wins).
        const double whole = S32(Read32(b + kWholeRadius));
        const double sum = Field(b, kRadius) + static_cast<double>(ReadF32(kRadiusWidening));
        // tree-check f32-rounding-unstored: R is the sum rounded to single precision when it wins
        const double r = (sum < whole || sum != sum) ? whole : static_cast<double>(static_cast<float>(sum));
        const double bound = r + Field(a, kRadius);
        if (!(horizontal <= bound * bound)) {
            ctx->eax = 0;
            goto exit;
        }
        // tree-check f32-rounding-unstored: dz = A.z - B.z rounded to single precision
        const double dz = static_cast<float>(Field(a, kLocation + 8) - Field(b, kLocation + 8));
        FpuPush(ctx, r + Field(a, kHeight));
        FpuPush(ctx, dz * dz);
    }
widened_vertical:
    FpuPush(ctx, St(ctx, 1) * St(ctx, 1));
    ctx->eax = St(ctx, 1) <= St(ctx, 0) ? 1 : 0;  // unordered: 0
    FpuPop(ctx);
    FpuPop(ctx);
    FpuPop(ctx);
    goto exit;
primitives:
    // B's primitive for A, unless A is an actor1172_b; else A's primitive for B, unless B is.
    if (!IsActor1172B(ctx, ctx->esi, 0x783a0)) {
        CallThiscall(ctx, 0x783b0, actor1196_has_ref820, ctx->edi);
        if (ctx->eax == 1) {
            PointTest(ctx, ctx->edi, ctx->esi, 0x78400);
            goto exit;
        }
    }
    CallThiscall(ctx, 0x78430, actor1196_has_ref820, ctx->esi);
    if (ctx->eax == 1 && !IsActor1172B(ctx, ctx->edi, 0x78440)) {
        PointTest(ctx, ctx->esi, ctx->edi, 0x78480);
        goto exit;
    }
    // Neither primitive applies: the 0 exit, which jumps back to the shared exit (a loop
    // back-edge, so a yield point; taken as this exit alone).
    YieldCheck(ctx);
    ctx->eax = 0;
exit:
    ctx->esp += kCheckResultBytes;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// this-call (other actor), ret 4: eax = 1 when the two actors still overlap, else 0.
GUEST_FUNCTION(0x78280, actor_touch_overlap_test) { guest::actor_touch_overlap_test_body(ctx, 0); }
// The widened form's last comparison: dz² in st(0), R + A.height in st(1), the CheckResult
// at esp with edi and esi above it; the x87 stack popped back below both.
GUEST_ENTRY(0x78343, actor_touch_overlap_test_78343) { guest::actor_touch_overlap_test_body(ctx, 1); }

// ---- the property text writer ----
namespace guest {
namespace {
constexpr uint32_t kWriterName = 0x2442a8;
constexpr uint32_t kEngineLogDevice = 0x296190;
constexpr uint32_t kWriterLogLine = 0x244318, kHeaderFormat = 0x2442e8, kIndexFormat = 0x2368d8,
                   kSeparatorText = 0x23485c, kValueFormat = 0x2442dc, kClosingFormat = 0x2442d4,
                   kNoObjectText = 0x22f750;
constexpr uint32_t kActorTextFlags = 940, kWritesText = 0x100;
constexpr uint32_t kClassFirstField = 56, kClassTextBlock = 1240, kObjectClass = 36;
constexpr uint32_t kFieldNext = 44, kFieldCount = 52, kFieldElementSize = 56, kFieldFlags = 60, kFieldOffset = 72,
                   kFieldReferencedClass = 92, kFieldMarked = 0x10000, kFieldTextSlot = 35;
constexpr uint32_t kTextBufferBytes = 2048;
// Frame below ebp: the field iterator {structure, field} at -16, the element index at -8,
// the text buffer below them; then the host guard and ebx, esi, edi.
constexpr uint32_t kIteratorAt = 16, kIndexAt = 8, kBufferAt = 16 + kTextBufferBytes, kWriterLocals = kBufferAt;

uint32_t PathName(GuestContext* ctx, uint32_t object, uint32_t return_address) {
    CallThiscall(ctx, return_address, object_path_name, object, 0u, 0u);
    return ctx->eax;
}

// An element of a marked field: its text; when there is one, the name, the index (arrays
// only), the separator, the referenced actor's name for a reference to actor_base's
// family, and the text.
void WriteElement(GuestContext* ctx, uint32_t field, uint32_t device, uint32_t index) {
    const uint32_t object = ctx->esi, buffer = ctx->ebp - kBufferAt;
    if ((Read32(field + kFieldFlags) & kFieldMarked) == 0) return;
    CallThiscall(ctx, 0x785c6, VirtualTarget(field, kFieldTextSlot), field, index, buffer, object,
                 Read32(Read32(object + kObjectClass) + kClassTextBlock), 0u);
    if (ctx->eax == 0) return;
    CallThiscall(ctx, 0x785e2, output_device_log, device, NameText(field));
    if (Read32(field + kFieldCount) != 1) CallCdecl(ctx, 0x785fa, output_device_logf, device, kIndexFormat, index);
    CallThiscall(ctx, 0x78608, output_device_log, device, kSeparatorText);
    CallCdecl(ctx, 0x78612, cast_to_object100_a, field);
    if (ctx->eax != 0) {
        ClassGetInline(ctx, kActorBase, 0x78630, 0x78640);
        if (ClassChainHolds(ctx, Read32(field + kFieldReferencedClass), ctx->eax) &&
            Read32(field + kFieldReferencedClass) != 0) {
            const uint32_t reference =
                Read32(object + Read32(field + kFieldOffset) + index * Read32(field + kFieldElementSize));
            CallCdecl(ctx, 0x78680, output_device_logf, device, kValueFormat,
                      reference != 0 ? NameText(reference) : kNoObjectText);
        }
    }
    CallCdecl(ctx, 0x78698, output_device_logf, device, kValueFormat, buffer);
}

void WriteProperties(GuestContext* ctx) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kWriterLocals;
    HostGuardEnter(ctx, kWriterName);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);  // the device
    const uint32_t iterator = ctx->ebp - kIteratorAt;
    const uint32_t class_path = PathName(ctx, Read32(ctx->esi + kObjectClass), 0x78524);
    CallCdecl(ctx, 0x78536, output_device_logf, Read32(kEngineLogDevice), kWriterLogLine, class_path);
    if ((Read32(ctx->esi + kActorTextFlags) & kWritesText) != 0) {
        const uint32_t path = PathName(ctx, Read32(ctx->esi + kObjectClass), 0x78552);
        CallCdecl(ctx, 0x7856a, output_device_logf, ctx->edi, kHeaderFormat, path, NameText(ctx->esi));
        const uint32_t structure = Read32(ctx->esi + kObjectClass);
        Write32(iterator, structure);
        Write32(iterator + 4, structure != 0 ? Read32(structure + kClassFirstField) : 0);
        for (;;) {
            CallThiscall(ctx, 0x78590, field_iterator_next, iterator);
            const uint32_t field = Read32(iterator + 4);
            if (field == 0) break;
            for (Write32(ctx->ebp - kIndexAt, 0); S32(Read32(ctx->ebp - kIndexAt)) < S32(Read32(field + kFieldCount));
                 Write32(ctx->ebp - kIndexAt, Read32(ctx->ebp - kIndexAt) + 1)) {
                WriteElement(ctx, field, ctx->edi, Read32(ctx->ebp - kIndexAt));
                YieldCheck(ctx);
            }
            Write32(iterator + 4, Read32(field + kFieldNext));
            YieldCheck(ctx);
        }
        CallCdecl(ctx, 0x786d0, output_device_logf, ctx->edi, kClosingFormat);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    HostGuardLeave(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// this-call (output device), ret 4: one line to the engine's log, then, when +940 bit 0x100
// is set, the header, the marked fields' elements and the closing line to the device.
GUEST_FUNCTION(0x78500, object_write_properties_to_device) { guest::WriteProperties(ctx); }
// Its catch funclets: the host guard stands for the frame, so nothing reaches them.
GUEST_UNTRANSLATED_ENTRY(0x786fb, object_write_properties_to_device_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x7870f, object_write_properties_to_device_unwind_funclet);
