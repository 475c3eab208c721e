// The converter base class: its registration and link, the static constructor that makes
// the property objects of four of its fields, its serialisation, the typed construction
// of converter objects, and the sort of converters by priority.
#include "guest/engine/containers/common_sequences.h"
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
        // A failed array property (edi 0) would have the element's address stored at guest
        // address 92; that store is left out (object_allocate has written its refusal on the
        // error device).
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
    ClassLinkInline(ctx, kConverterRow, kConverterLinkReturns, ClassLinkFrom::kParentCompare, 0x128cd);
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
// begins). Guard frame of 268 bytes; esi = lo, edi = hi, ebx = i; j is a host local (the
// compare routine reads only eax and ecx, and no caller reads edx).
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

// ---------------------------------------------------------------------------
// Converter objects: the base class's own routines, and the making of an object of a
// wanted class from a file by trying converters in ascending priority.

GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x122a0, wide_string_array_destroy);
GUEST_EXTERN(0x12150, class_iterator_begin);
GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x12c10, dyn_array_destroy_elem4_d);
GUEST_EXTERN(0x11f40, dyn_array_destroy_elem1);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x31c00, file_load_to_byte_array);
GUEST_EXTERN(0x31dc0, file_load_to_wide_string);
GUEST_EXTERN(0x30460, text_after_last_separators);
GUEST_EXTERN(0x3c130, object_parse_property_values);
GUEST_EXTERN(0x4b150, core_return_zero);
GUEST_EXTERN(0x13360, converter_destruct);

namespace guest {
namespace {
constexpr uint32_t kConverterVtable = 0x229f60;
constexpr uint32_t kConverterFile = 0x229d84;
constexpr uint32_t kLogDeviceGlobal = 0x296190;
constexpr uint32_t kFileManagerGlobal = 0x2961a4;
constexpr uint32_t kObjectTableData = 0x38511c, kObjectTableCount = 0x385120;
constexpr uint32_t kNameTableGlobal = 0x381030;
constexpr uint32_t kConvertEvent = 712;
constexpr uint32_t kSlotDelete = 3, kSlotFromText = 22, kSlotFromBytes = 23, kSlotWithoutFile = 24;
constexpr uint32_t kSlotDefaultsSize = 26;

// Frame of object_create_from_file (from ebp).
constexpr int32_t kResult = -20, kIterator = -28, kTextCursor = -24, kByteCursor = -32, kList = -52, kBytes = -64,
                  kText = -76;
uint32_t Fp(GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }
uint32_t FromFileArg(GuestContext* ctx, uint32_t i) { return Read32(ctx->ebp + 8 + 4 * i); }
uint32_t NameTextOf(uint32_t object) { return Read32(Read32(kNameTableGlobal) + 4 * Read32(object + 32)) + 12; }
uint32_t ListEntry(GuestContext* ctx, uint32_t i) { return Read32(Read32(Fp(ctx, kList)) + 4 * i); }
void SetStateByte(GuestContext* ctx, uint32_t state) { Write8(ctx->ebp - 4, state); }

// The append rule, one element of `size` bytes with value v (written when its address is
// not 0).
void AppendValue(GuestContext* ctx, uint32_t array, uint32_t size, uint32_t v, uint32_t return_address) {
    DynArrayAppendIndex(ctx, array, size, return_address, dyn_array_realloc);
    const uint32_t at = Read32(array) + size * ctx->eax;
    if (at != 0) size == 1 ? Write8(at, v) : Write32(at, v);
}
// The log line of a converter about to run: its class, flag bits 0 and 3 and the file.
void LogConverter(GuestContext* ctx, uint32_t format, uint32_t converter, uint32_t bit3, uint32_t return_address) {
    PushArgs(ctx, Read32(kLogDeviceGlobal), kConvertEvent, format, NameTextOf(FromFileArg(ctx, 0)),
             NameTextOf(Read32(converter + 36)), Read8(converter + 96) & 1, bit3, FromFileArg(ctx, 4));
    Call(ctx, return_address, output_device_logf_event);
    ctx->esp += 32;
}
// Every converter of the list through its slot 3 (destroy and free). ebx = the index; the
// bound is tested before the first load, except from the load itself (from_load).
void DeleteConverters(GuestContext* ctx, uint32_t return_address, bool from_load) {
    if (!from_load) {
        ctx->ebx = 0;
        if (S32(ctx->ebx) >= S32(Read32(Fp(ctx, kList) + 4))) return;
    }
    do {
        const uint32_t c = ListEntry(ctx, ctx->ebx);
        if (c != 0) CallThiscall(ctx, return_address, VirtualTarget(c, kSlotDelete), c, 1u);
        ++ctx->ebx;
        YieldCheck(ctx);
    } while (S32(ctx->ebx) < S32(Read32(Fp(ctx, kList) + 4)));
}
}  // namespace

// cdecl (class, outer, name, flags, file name, -, converter, parameter text, device) ->
// the object made by the first converter that makes one, or 0. esi = the class, edi =
// the converter argument, ebx = the converter index; the state byte at [ebp-4] tells the
// exception glue which local arrays are live. Entries are numbered in address order.
static void object_create_from_file_body(GuestContext* ctx, int entry) {
    bool automatic = false, no_file = false;
    switch (entry) {
        case 1: automatic = ctx->zf; SetStateByte(ctx, 1); goto choose;
        case 2:
            SetLo8(ctx->eax, Lo8(ctx->eax) & Read8(ctx->eax));
            no_file = Lo8(ctx->eax) != 0;
            goto flag_branch;
        case 3: {
            const uint32_t esp = ctx->esp;  // pushad
            PushArgs(ctx, ctx->edi, ctx->esi, ctx->ebp, esp, ctx->ebx, ctx->edx, ctx->ecx, ctx->eax);
            goto no_file_log;
        }
        case 4:
            ctx->eax |= 0x52;
            PushArgs(ctx, ctx->eax, kConvertEvent, 0x229ee0u, ctx->edx);
            Call(ctx, 0x12f24, output_device_logf_event);
            ctx->esp += 32;
            goto no_file_run;
        case 5:
            Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
            goto file_compare;
        case 6: goto read_flags;
        case 7: goto text_build;
        case 8: goto text_call;
        case 9: goto test_result;
        case 10: if (ctx->zf) goto next_converter; goto succeeded;
        case 11: goto delete_on_success;
        case 12: goto failed_tail;
    }
    GuardFrameEnter(ctx, 0x1995b0, 0x40);
    ctx->esi = FromFileArg(ctx, 0);
    ctx->ebx = 0;
    Write32(ctx->ebp - 4, 0);
    if (ctx->esi == 0) CallCdecl(ctx, 0x12cfe, guest_assert_fail, 0x229c98u, kConverterFile, 59u);
    Write32(Fp(ctx, kList), 0);
    Write32(Fp(ctx, kList) + 4, 0);
    Write32(Fp(ctx, kList) + 8, 0);
    ctx->edi = FromFileArg(ctx, 6);
    automatic = ctx->edi == 0;
    SetStateByte(ctx, 1);
choose:
    if (automatic) {
        CallThiscall(ctx, 0x12d81, class_iterator_begin, Fp(ctx, kIterator));
        while (S32(Read32(Fp(ctx, kIterator) + 4)) < S32(Read32(kObjectTableCount))) {
            const uint32_t c = Read32(Read32(kObjectTableData) + 4 * Read32(Fp(ctx, kIterator) + 4));
            ClassGetInline(ctx, kConverterClass, 0x12da3, 0x12db0);
            if (ClassChainHolds(ctx, c, ctx->eax)) {
                CallThiscall(ctx, 0x12de1, VirtualTarget(c, kSlotDefaultsSize), c);
                if (ctx->eax != Read32(c + 1244))
                    CallCdecl(ctx, 0x12df9, guest_assert_fail, 0x229bfcu, 0x229c20u, 491u);
                const uint32_t defaults = Read32(c + 1240);
                const uint32_t made = Read32(defaults + 40);
                bool wanted = made == ctx->esi;
                for (uint32_t k = Read32(ctx->esi + 40); !wanted && k != 0; k = Read32(k + 40)) {
                    wanted = k == made;
                    YieldCheck(ctx);
                }
                if (wanted && S32(Read32(defaults + 100)) >= 0) {
                    Push(ctx, 0);
                    Push(ctx, 0);
                    Write32(Fp(ctx, kByteCursor), ctx->esp);
                    Push(ctx, 0xFFFFFFFFu);
                    Push(ctx, c);
                    Call(ctx, 0x12e42, converter_object_new);
                    ctx->esp += 16;
                    AppendValue(ctx, Fp(ctx, kList), 4, ctx->eax, 0x12e74);
                }
            }
            CallThiscall(ctx, 0x12e82, object_iterator_next, Fp(ctx, kIterator));
            YieldCheck(ctx);
        }
        CallCdecl(ctx, 0x12e94, converter_sort_by_priority, Read32(Fp(ctx, kList)), Read32(Fp(ctx, kList) + 4));
    } else {
        // The walk from the given converter's produced class stops at the class argument or
        // at 0; a class argument of 0 counts as met (it was reported above already).
        if (!ClassChainHolds(ctx, Read32(ctx->edi + 40), ctx->esi))
            CallCdecl(ctx, 0x12d3e, guest_assert_fail, 0x229f30u, kConverterFile, 66u);
        AppendValue(ctx, Fp(ctx, kList), 4, ctx->edi, 0x12d6e);
    }
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(Fp(ctx, kList) + 4)); ++ctx->ebx) {
        Write32(Fp(ctx, kResult), 0);
        Push(ctx, kEmptyText);
        no_file = (Read8(ListEntry(ctx, ctx->ebx) + 96) & 1) != 0;
    flag_branch:
        if (no_file) {
            PushArgs(ctx, FromFileArg(ctx, 4));
            Call(ctx, 0x12ece, wcs_compare_nocase);
            ctx->esp += 8;
            if (ctx->eax != 0) goto next_converter;
        no_file_log:
            LogConverter(ctx, 0x229ee0, ListEntry(ctx, ctx->ebx), (Read8(ListEntry(ctx, ctx->ebx) + 96) >> 3) & 1,
                         0x12f24);
        no_file_run:
            CallThiscall(ctx, 0x12f32, object_parse_property_values, ListEntry(ctx, ctx->ebx), FromFileArg(ctx, 7));
            CallThiscall(ctx, 0x12f4c, VirtualTarget(ListEntry(ctx, ctx->ebx), kSlotWithoutFile),
                         ListEntry(ctx, ctx->ebx), ctx->esi, FromFileArg(ctx, 1), FromFileArg(ctx, 2),
                         FromFileArg(ctx, 3), 0u, FromFileArg(ctx, 8));
            Write32(Fp(ctx, kResult), ctx->eax);
            goto test_result;
        }
    file_compare:
        PushArgs(ctx, FromFileArg(ctx, 4));
        Call(ctx, 0x12f5d, wcs_compare_nocase);
        ctx->esp += 8;
        if (ctx->eax == 0) goto next_converter;
    read_flags:
        if ((Read32(ListEntry(ctx, ctx->ebx) + 96) & 8) == 0) {
            LogConverter(ctx, 0x229e30, ListEntry(ctx, ctx->ebx), 0, 0x130b6);
            Write32(Fp(ctx, kBytes), 0);
            Write32(Fp(ctx, kBytes) + 4, 0);
            Write32(Fp(ctx, kBytes) + 8, 0);
            SetStateByte(ctx, 4);
            CallCdecl(ctx, 0x130dd, file_load_to_byte_array, Fp(ctx, kBytes), FromFileArg(ctx, 4),
                      Read32(kFileManagerGlobal), 0u);
            if (ctx->eax != 0) {
                AppendValue(ctx, Fp(ctx, kBytes), 1, 0, 0x13115);
                Write32(Fp(ctx, kByteCursor), Read32(Fp(ctx, kBytes)));
                CallThiscall(ctx, 0x1312d, object_parse_property_values, ListEntry(ctx, ctx->ebx), FromFileArg(ctx, 7));
                CallCdecl(ctx, 0x13139, text_after_last_separators, FromFileArg(ctx, 4));
                const uint32_t f = ListEntry(ctx, ctx->ebx);
                CallThiscall(ctx, 0x13166, VirtualTarget(f, kSlotFromBytes), f, ctx->esi, FromFileArg(ctx, 1),
                             FromFileArg(ctx, 2), FromFileArg(ctx, 3), 0u, ctx->eax, Fp(ctx, kByteCursor),
                             Read32(Fp(ctx, kBytes)) + Read32(Fp(ctx, kBytes) + 4) - 1, FromFileArg(ctx, 8));
                Write32(Fp(ctx, kResult), ctx->eax);
            }
            SetStateByte(ctx, 1);
            CallThiscall(ctx, 0x13178, dyn_array_destroy_elem1, Fp(ctx, kBytes));
        } else {
            LogConverter(ctx, 0x229e88, ListEntry(ctx, ctx->ebx), 1, 0x12fbc);
            Write32(Fp(ctx, kText), 0);
            Write32(Fp(ctx, kText) + 4, 0);
            Write32(Fp(ctx, kText) + 8, 0);
            SetStateByte(ctx, 2);
            CallCdecl(ctx, 0x12fe3, file_load_to_wide_string, Fp(ctx, kText), FromFileArg(ctx, 4),
                      Read32(kFileManagerGlobal), 0u);
            if (ctx->eax != 0) {
                Write32(Fp(ctx, kTextCursor), Read32(Fp(ctx, kText) + 4) != 0 ? Read32(Fp(ctx, kText)) : kEmptyText);
            text_build:
                CallThiscall(ctx, 0x1300b, object_parse_property_values, ListEntry(ctx, ctx->ebx), FromFileArg(ctx, 7));
                CallCdecl(ctx, 0x13022, text_after_last_separators, FromFileArg(ctx, 4));
                ctx->edx = Read32(Fp(ctx, kText) + 4) != 0 ? Read32(Fp(ctx, kText) + 4) - 1 : 0;
                ctx->ecx = Read32(Fp(ctx, kTextCursor));
            text_call:
                PushArgs(ctx, ctx->esi, FromFileArg(ctx, 1), FromFileArg(ctx, 2), FromFileArg(ctx, 3), 0u, ctx->eax,
                         Fp(ctx, kTextCursor), ctx->ecx + 2 * ctx->edx, FromFileArg(ctx, 8));
                ctx->ecx = ListEntry(ctx, ctx->ebx);
                Call(ctx, 0x1304e, VirtualTarget(ctx->ecx, kSlotFromText));
                Write32(Fp(ctx, kResult), ctx->eax);
            }
            SetStateByte(ctx, 3);
            Write32(Fp(ctx, kText) + 4, 0);
            Write32(Fp(ctx, kText) + 8, 0);
            CallThiscall(ctx, 0x1306a, dyn_array_realloc, Fp(ctx, kText), 2u);
            SetStateByte(ctx, 1);
            CallThiscall(ctx, 0x13076, dyn_array_destroy_elem2, Fp(ctx, kText));
        }
    test_result:
        if (Read32(Fp(ctx, kResult)) != 0) goto succeeded;
        continue;
    next_converter:
        YieldCheck(ctx);
    }
    if (ctx->edi == 0) DeleteConverters(ctx, 0x1327e, false);
    CallCdecl(ctx, 0x13292, localize_in_section_a, 0x229e08u, 0x29644cu, 0u);
    CallCdecl(ctx, 0x132a3, output_device_logf, FromFileArg(ctx, 8), ctx->eax, FromFileArg(ctx, 4));
failed_tail:
    SetStateByte(ctx, 0);
    CallThiscall(ctx, 0x132b2, dyn_array_destroy_elem4_d, Fp(ctx, kList));
    ctx->eax = 0;
    GuardFrameLeave(ctx);
    return Ret(ctx);
succeeded:
    {
        const uint32_t r = Read32(Fp(ctx, kResult));
        if (!ClassChainHolds(ctx, Read32(r + 36), ctx->esi) && ctx->esi != 0)
            CallCdecl(ctx, 0x131af, guest_assert_fail, 0x229e18u, kConverterFile, 126u);
        ClassGetInline(ctx, kMetaclass, 0x131c6, 0x131d3);
        if (ClassChainHolds(ctx, Read32(r + 36), ctx->eax)) {
            CallCdecl(ctx, 0x13201, core_return_zero, FromFileArg(ctx, 4));
            Write32(r + 1272, ctx->eax);
            Write32(r + 1276, 0);
        }
    }
    if (ctx->edi == 0) {
        ctx->ebx = 0;
    delete_on_success:
        DeleteConverters(ctx, 0x13236, true);
    }
    SetStateByte(ctx, 0);
    CallThiscall(ctx, 0x13245, dyn_array_destroy_elem4_d, Fp(ctx, kList));
    ctx->eax = Read32(Fp(ctx, kResult));
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x12cc0, object_create_from_file) { object_create_from_file_body(ctx, 0); }
// The store of state 1, the branch of the automatic choice on the zero flag held at entry.
GUEST_ENTRY(0x12d11, object_create_from_file_12d11) { object_create_from_file_body(ctx, 1); }
// Inside an instruction: and al with the byte at eax (the result in al) decides the
// no-file branch.
GUEST_ENTRY(0x12ebd, object_create_from_file_12ebd) { object_create_from_file_body(ctx, 2); }
// Inside the no-file branch: a decoded push of all eight registers, then the log.
GUEST_ENTRY(0x12ee4, object_create_from_file_12ee4) { object_create_from_file_body(ctx, 3); }
// Inside the log's pushes: or eax with 0x52, then the last four pushes and the call.
GUEST_ENTRY(0x12f12, object_create_from_file_12f12) { object_create_from_file_body(ctx, 4); }
// Inside an instruction: add al to the byte at eax, then the file name's comparison.
GUEST_ENTRY(0x12f52, object_create_from_file_12f52) { object_create_from_file_body(ctx, 5); }
GUEST_ENTRY(0x12f68, object_create_from_file_12f68) { object_create_from_file_body(ctx, 6); }
GUEST_ENTRY(0x13000, object_create_from_file_13000) { object_create_from_file_body(ctx, 7); }
// The text conversion call: eax = the name part, ecx = the text. Where the length is held
// at this point is not given; it is taken from edx, with the end pushed as ecx + 2 * edx.
GUEST_ENTRY(0x1302c, object_create_from_file_1302c) { object_create_from_file_body(ctx, 8); }
GUEST_ENTRY(0x13178, object_create_from_file_13178) { object_create_from_file_body(ctx, 9); }
GUEST_ENTRY(0x1317d, object_create_from_file_1317d) { object_create_from_file_body(ctx, 10); }
GUEST_ENTRY(0x13228, object_create_from_file_13228) { object_create_from_file_body(ctx, 11); }
GUEST_ENTRY(0x132a9, object_create_from_file_132a9) { object_create_from_file_body(ctx, 12); }
GUEST_RETHROW_FUNCLET(0x132c5, object_create_from_file_rethrow_funclet, -0x28, -0x24, eax, ecx);
// Inside that funclet at the push of the throw slot's address (ecx), eax = the caught text:
// the throw information is already pushed, so only the push of ecx, the store of eax into
// the throw slot and the throw remain.
GUEST_ENTRY(0x132d0, object_create_from_file_rethrow_funclet_132d0) {
    Push(ctx, ctx->ecx);
    Write32(ctx->ebp - 0x24, ctx->eax);
    Call(ctx, 0x132d9, guest_cxx_throw);
    Unreachable(ctx, 0x132d9);
}
GUEST_UNWIND_FUNCLET(0x132d9, object_create_from_file_unwind_funclet, 0x229dcc);

// this-call -> this: the object's base, the vtable, the three texts empty.
GUEST_FUNCTION(0x13300, converter_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x13308, object_base_construct, ctx->esi);
    Write32(ctx->esi, kConverterVtable);
    for (uint32_t off = 48; off <= 80; off += 4) Write32(ctx->esi + off, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call with nine arguments, ret 36: no object (eax cleared by xor).
GUEST_FUNCTION(0x13330, converter_convert_default) {
    ctx->eax = FlagsLogic<uint32_t>(ctx, 0);
    return Ret(ctx, 36);
}

// this-call (flags), ret 4 -> this: the destructor, and the memory when bit 0 is set.
GUEST_FUNCTION(0x13340, converter_delete) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x13348, converter_destruct);
    if (Stack(ctx, 8) & 1) CallCdecl(ctx, 0x13357, mem_free_guarded, ctx->esi, 104u);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call: the fields released under their states, then the base, in a frame without a
// frame pointer (state word at [esp+12] once ecx and esi are pushed). Entry 1 (0x1339f)
// decodes a decrement of eax and joins at state 2 with ecx as it is.
namespace guest {
static void converter_destruct_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        ctx->eax -= 1;
        goto state_2;
    }
    ctx->eax = Read32(Fs(ctx, 0));
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, 0x1995f4);
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    Push(ctx, ctx->ecx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 4, ctx->esi);
    Write32(ctx->esi, kConverterVtable);
    SetStack(ctx, 0x10, 4);
    CallThiscall(ctx, 0x13390, object_conditional_destroy, ctx->esi);
    SetStack(ctx, 0x10, 3);
    CallThiscall(ctx, 0x1339d, wide_string_array_destroy, ctx->esi + 84);
    ctx->ecx = ctx->esi + 72;
state_2:
    SetStack(ctx, 0x10, 2);
    Call(ctx, 0x133aa, wide_string_destroy);
    SetStack(ctx, 0x10, 1);
    CallThiscall(ctx, 0x133b7, wide_string_destroy, ctx->esi + 60);
    SetStack(ctx, 0x10, 0);
    CallThiscall(ctx, 0x133c4, wide_string_destroy, ctx->esi + 48);
    SetStack(ctx, 0x10, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x133d3, object_base_destruct, ctx->esi);
    Write32(Fs(ctx, 0), Stack(ctx, 8));
    ctx->esi = Pop(ctx);
    ctx->esp += 16;
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x13360, converter_destruct) { converter_destruct_body(ctx, 0); }
GUEST_ENTRY(0x1339f, converter_destruct_1339f) { converter_destruct_body(ctx, 1); }
