// The converter base class: its registration and link, the static constructor that makes
// the property objects of four of its fields, its serialisation, the typed construction
// of converter objects, and the sort of converters by priority.
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x445d0, name_holder_construct);
GUEST_EXTERN(0x445b0, flag52_object_construct);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x3e960, object_construct);
GUEST_EXTERN(0x365f0, object_transient_package_get);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kErrorDeviceGlobal = 0x296194;
constexpr uint32_t kEmptyText = 0x2298a8;
constexpr uint32_t kPropertyObjectFlags = 4;
constexpr uint32_t kSlotObjectRef = 6;

constexpr ClassRef kConverterClass{0x2f525c, 0x127f0, 0x128b0};
constexpr ClassRow kConverterRow{kConverterClass, kRootClass, kRootClass, 104,     1,
                                 0x229dae,        0x119a0,    0x12490,    0x19954b, 0x229d84, 146};
constexpr ClassLinkReturns kConverterLinkReturns{0x128c3, 0x128d0, 0x128ed, 0x128fa, 0x12924, 0x12931,
                                                 0x12955, 0x12962, 0x12975, 0x12996, 0x129a3};
constexpr ClassRef kStringProperty{0x385184, 0x492d0, 0x48230};
constexpr ClassRef kStringArrayProperty{0x38518c, 0x49450, 0x48670};

// One property object of the static constructor: its name, class and vtable, the field
// offset it describes (0: the flag-52 element property), and the return addresses of
// its calls (name, registration, link, allocation, constructor).
struct PropertyRow {
    uint32_t name_text;
    ClassRef cls;
    uint32_t vtable, offset;
    uint32_t name_return, register_return, link_return, allocate_return, construct_return;
};
const PropertyRow kPropertyRows[5] = {
    {0x229d44, kStringProperty, 0x229a78, 48, 0x124cc, 0x124df, 0x124ec, 0x12509, 0x12524},
    {0x229d20, kStringProperty, 0x229a78, 60, 0x1253c, 0x1254f, 0x1255c, 0x12579, 0x12594},
    {0x229cf8, kStringProperty, 0x229a78, 72, 0x125ac, 0x125bf, 0x125cc, 0x125e9, 0x12604},
    {0x229be0, kStringArrayProperty, 0x229b20, 84, 0x1261c, 0x1262f, 0x1263c, 0x12659, 0x12674},
    {0x229bc4, kStringProperty, 0x229a78, 0, 0x1268f, 0x126a2, 0x126af, 0x126cc, 0x126dc},
};
constexpr int kArrayRow = 3, kElementRow = 4;
}  // namespace

// this-call on an object of the class (its class is the outer of the properties), in a
// guard frame of 16 bytes with the name local at [ebp-0x14]. ebx = the object, edx = the
// row's class, esi = the outer and then the new property, edi = the array property.
// Entries: 1 (0x12579) the second row's allocation returned; 2 (0x1258f) the second row's
// constructor call, its arguments pushed; 3 (0x12669) the fourth row's constructor with
// two of its arguments pushed; 4 (0x1264b) the fourth row's allocation, after a decode
// that adds to two bytes and pushes ecx, esi, edx; 5 (0x126d1) the test of the element
// property's allocation.
static void converter_static_construct_body(GuestContext* ctx, int entry) {
    int k = 0;
    switch (entry) {
        case 1:
            k = 1;
            ctx->esp += 28;
            ctx->esi = ctx->eax;
            goto test_result;
        case 2: k = 1; goto construct_call;
        case 3: k = kArrayRow; goto construct_rest;
        case 4:
            k = kArrayRow;
            Write8(ctx->eax + 0x6a, Read8(ctx->eax + 0x6a) + Lo8(ctx->edx));
            Write8(ctx->edx + 4, Read8(ctx->edx + 4) + Hi8(ctx->ecx));
            Push(ctx, ctx->ecx);
            Push(ctx, ctx->esi);
            Push(ctx, ctx->edx);
            goto allocate_call;
        case 5: k = kElementRow; goto test_result;
    }
    GuardFrameEnter(ctx, 0x199520, 16);
    ctx->ebx = ctx->ecx;
    SetTryState(ctx, 0);
    for (; k < 5; ++k) {
        {
            const PropertyRow& r = kPropertyRows[k];
            CallThiscall(ctx, r.name_return, name_find_or_add, ctx->ebp - 0x14, r.name_text, 1u);
            ClassGetInline(ctx, r.cls, r.register_return, r.link_return);
            ctx->edx = ctx->eax;
            ctx->esi = k == kElementRow ? ctx->edi : Read32(ctx->ebx + 36);
            ctx->ecx = Read32(ctx->ebp - 0x14);
            PushArgs(ctx, kPropertyObjectFlags, 0u, Read32(kErrorDeviceGlobal), 0u);
            Push(ctx, ctx->ecx);
            Push(ctx, ctx->esi);
            Push(ctx, ctx->edx);
        }
    allocate_call:
        Call(ctx, kPropertyRows[k].allocate_return, object_allocate);
        ctx->esp += 28;
        ctx->esi = ctx->eax;
    test_result:
        if (ctx->esi != 0) {
            if (kPropertyRows[k].offset == 0) {
                CallThiscall(ctx, kPropertyRows[k].construct_return, flag52_object_construct, ctx->esi);
            } else if (k == kArrayRow) {
                PushArgs(ctx, kEmptyText, 0u);
            construct_rest:
                PushArgs(ctx, 0u, kPropertyRows[k].offset);
                ctx->ecx = ctx->esi;
                Call(ctx, kPropertyRows[k].construct_return, name_holder_construct);
            } else {
                PushArgs(ctx, 0u, kPropertyRows[k].offset, kEmptyText, 0u);
                ctx->ecx = ctx->esi;
            construct_call:
                Call(ctx, kPropertyRows[k].construct_return, name_holder_construct);
            }
            Write32(ctx->esi, kPropertyRows[k].vtable);
        }
        if (k == kArrayRow) ctx->edi = ctx->esi;
        // A failed array property would take the element's address at guest address 92;
        // that store is left out (the allocator has reported the failure).
        if (k == kElementRow && ctx->edi != 0) Write32(ctx->edi + 92, ctx->esi);
        YieldCheck(ctx);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x12490, converter_static_construct) { converter_static_construct_body(ctx, 0); }
GUEST_ENTRY(0x12579, converter_static_construct_12579) { converter_static_construct_body(ctx, 1); }
GUEST_ENTRY(0x1258f, converter_static_construct_1258f) { converter_static_construct_body(ctx, 2); }
GUEST_ENTRY(0x12669, converter_static_construct_12669) { converter_static_construct_body(ctx, 3); }
GUEST_ENTRY(0x1264b, converter_static_construct_1264b) { converter_static_construct_body(ctx, 4); }
GUEST_ENTRY(0x126d1, converter_static_construct_126d1) { converter_static_construct_body(ctx, 5); }
// A conditional jump decoded inside the epilogue; the description does not give its condition.
GUEST_UNTRANSLATED_ENTRY(0x126e3, converter_static_construct_126e3);
GUEST_RETHROW_FUNCLET(0x1270c, converter_static_construct_rethrow_funclet, -28, -24, eax, ecx);
GUEST_UNWIND_FUNCLET(0x12720, converter_static_construct_unwind_funclet, 0x229cc0);

// this-call (archive), ret 4: the object's own data, and in a reference walk (neither
// loading nor saving) the produced class (+40) and +44. esi = this, edi = the archive.
// Entry 1 (0x1274e) begins inside the frame set-up: it adds al to the byte at eax (the old
// chain head), pushes eax as the link and goes on from the registration.
namespace guest {
static void converter_serialize_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
        Push(ctx, ctx->eax);
        Write32(Fs(ctx, 0), ctx->esp);
        GuardFrameLocals(ctx, 12);
    } else {
        GuardFrameEnter(ctx, 0x199530, 12);
    }
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    Push(ctx, ctx->edi);
    SetTryState(ctx, 0);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x12773, object_serialize_base);
    if (Read32(ctx->edi + 16) == 0 && Read32(ctx->edi + 20) == 0) {
        CallThiscall(ctx, 0x1278c, VirtualTarget(ctx->edi, kSlotObjectRef), ctx->edi, ctx->esi + 40);
        CallThiscall(ctx, 0x12797, VirtualTarget(ctx->eax, kSlotObjectRef), ctx->eax, ctx->esi + 44);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x12740, converter_serialize) { converter_serialize_body(ctx, 0); }
GUEST_ENTRY(0x1274e, converter_serialize_1274e) { converter_serialize_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x127aa, converter_serialize_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x127be, converter_serialize_unwind_funclet, 0x229d5c);

// Register arguments eax = a, ecx = b: eax = a's priority minus b's, wrapping.
GUEST_FUNCTION(0x127e0, converter_priority_compare) {
    ctx->eax = Read32(ctx->eax + 100) - Read32(ctx->ecx + 100);
    return Ret(ctx);
}

GUEST_FUNCTION(0x127f0, class_register_object104_base) {
    ClassRegisterInline(ctx, kConverterRow, ClassRegisterReturns{0x1281d, 0x1286b, 0x1288d});
}
// Decodes whose byte arithmetic the description does not give.
GUEST_UNTRANSLATED_ENTRY(0x1283a, class_register_object104_base_1283a);
GUEST_UNTRANSLATED_ENTRY(0x1283d, class_register_object104_base_1283d);
GUEST_UNTRANSLATED_ENTRY(0x1283e, class_register_object104_base_1283e);
// The assertion of a record that is 0, then the registration's return (esi = 0).
GUEST_ENTRY(0x12879, class_register_object104_base_12879) {
    CallCdecl(ctx, 0x1288d, guest_assert_fail, kClassAssertText, 0x229d84u, 146u);
    ctx->ecx = Stack(ctx, 16);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Write32(Fs(ctx, 0), ctx->ecx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 16;
    return Ret(ctx);
}
GUEST_FUNCTION(0x128b0, class_link_object104_base) { ClassLinkInline(ctx, kConverterRow, kConverterLinkReturns); }
// Inside the first getter's call: the comparison of the root class with the class's global on.
GUEST_ENTRY(0x128cd, class_link_object104_base_128cd) {
    ClassLinkInline(ctx, kConverterRow, kConverterLinkReturns, ClassLinkFrom::kParentCompare);
}

// cdecl (class, outer, name index, flags) -> the object: a class outside the converter
// hierarchy is reported and constructed all the same; outer -1 is the transient package.
GUEST_FUNCTION(0x129c0, converter_object_new) {
    ClassGetInline(ctx, kConverterClass, 0x129d4, 0x129e1);
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    if (!ClassChainHolds(ctx, ctx->esi, ctx->eax))
        CallCdecl(ctx, 0x12a11, guest_assert_fail, 0x229c48u, 0x229c6cu, 1030u);
    uint32_t outer = Stack(ctx, 0xC);
    if (outer == 0xFFFFFFFFu) {
        Call(ctx, 0x12a22, object_transient_package_get);
        outer = ctx->eax;
    }
    CallCdecl(ctx, 0x12a3c, object_construct, ctx->esi, outer, Stack(ctx, 0x10), Stack(ctx, 0x14), 0u,
              Read32(kErrorDeviceGlobal));
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// A packed-word addition on xmm registers and a byte addition, then the construction with
// the registers as they stand: not decoded further.
GUEST_UNTRANSLATED_ENTRY(0x12a0d, converter_object_new_12a0d);

// cdecl (first, count): ascending by priority through converter_priority_compare, with the
// runtime's quicksort shape (selection sort up to 8 elements, a stack of 32 ranges at
// [ebp-280], the current range's address in the count argument's slot once sorting
// begins). Guard frame of 268 bytes; esi = lo, edi = hi, ebx = i; j in edx around calls.
namespace guest {
namespace {
// compare(a, b) > 0 through the guest routine (eax = a, ecx = b).
int32_t PriorityCompare(GuestContext* ctx, uint32_t a, uint32_t b, uint32_t return_address) {
    ctx->eax = Read32(a);
    ctx->ecx = Read32(b);
    Call(ctx, return_address, converter_priority_compare);
    return S32(ctx->eax);
}
void Swap(uint32_t a, uint32_t b) {
    const uint32_t t = Read32(a);
    Write32(a, Read32(b));
    Write32(b, t);
}
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0x12a50, converter_sort_by_priority) {
    GuardFrameEnter(ctx, 0x199560, 268);
    SetTryState(ctx, 0);
    const uint32_t first = Read32(ctx->ebp + 8), count = Read32(ctx->ebp + 12);
    const uint32_t pairs = ctx->ebp - 280, current = ctx->ebp + 12;
    if (S32(count) >= 2) {
        Write32(pairs, first);
        Write32(pairs + 4, first + 4 * count - 4);
        ctx->edi = ctx->ebp - 272;
        ctx->ecx = 62;
        ctx->eax = 0;
        GuestRepStos(ctx, 4);
        Write32(current, pairs);
        do {
            ctx->esi = Read32(Read32(current));
            ctx->edi = Read32(Read32(current) + 4);
            for (;;) {
                const uint32_t n = static_cast<uint32_t>(S32(ctx->edi - ctx->esi) / 4 + 1);
                if (S32(n) <= 8) {
                    while (ctx->edi > ctx->esi) {
                        uint32_t m = ctx->esi;
                        for (uint32_t p = ctx->esi + 4; p <= ctx->edi; p += 4) {
                            if (PriorityCompare(ctx, p, m, 0x12aed) > 0) m = p;
                            YieldCheck(ctx);
                        }
                        Swap(m, ctx->edi);
                        ctx->edi -= 4;
                        YieldCheck(ctx);
                    }
                    break;
                }
                Swap(ctx->esi, ctx->esi + 4 * static_cast<uint32_t>(S32(n) / 2));
                ctx->ebx = ctx->esi;
                uint32_t j = ctx->edi + 4;
                for (;;) {
                    do {
                        ctx->ebx += 4;
                    } while (ctx->ebx <= ctx->edi && PriorityCompare(ctx, ctx->ebx, ctx->esi, 0x12b30) <= 0);
                    do {
                        j -= 4;
                    } while (j > ctx->esi && PriorityCompare(ctx, j, ctx->esi, 0x12b44) >= 0);
                    if (j < ctx->ebx) break;
                    Swap(ctx->ebx, j);
                    YieldCheck(ctx);
                }
                Swap(ctx->esi, j);
                const uint32_t next = Read32(current);
                if (S32(j - 4 - ctx->esi) / 4 < S32(ctx->edi - ctx->ebx) / 4) {
                    if (ctx->ebx < ctx->edi) {
                        Write32(next, ctx->ebx);
                        Write32(next + 4, ctx->edi);
                        Write32(current, next + 8);
                    }
                    if (!(ctx->esi + 4 < j)) break;
                    ctx->edi = j - 4;
                } else {
                    if (ctx->esi + 4 < j) {
                        Write32(next, ctx->esi);
                        Write32(next + 4, j - 4);
                        Write32(current, next + 8);
                    }
                    if (!(ctx->ebx < ctx->edi)) break;
                    ctx->esi = ctx->ebx;
                }
                YieldCheck(ctx);
            }
            Write32(current, Read32(current) - 8);
            YieldCheck(ctx);
        } while (Read32(current) >= pairs);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
// A store into [ebp-276] mixing bh into eax, not given further.
GUEST_UNTRANSLATED_ENTRY(0x12a91, converter_sort_by_priority_12a91);
GUEST_RETHROW_FUNCLET(0x12b90, converter_sort_by_priority_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x12ba4, converter_sort_by_priority_unwind_funclet, 0x229dc0);
