// Dotted names: the walk from a text such as "package.name" to the outer object it names
// and its last component (with the two configuration redirect prefixes), packages found
// or created by outer and name, and the registration of statically built objects.
#include "guest/engine/object_system/object_table.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x136e0, wcs_compare_nocase_n);
GUEST_EXTERN(0x2f800, throw_formatted_text);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30540, temp_wide_buffer_next);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x3a6e0, object_table_add);
GUEST_EXTERN(0x3ac10, object52_b_construct);
GUEST_EXTERN(0x3fd00, package_find_or_create);
GUEST_EXTERN(0x3b760, object_find);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x40110, class_link_object1260);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;

namespace guest {
namespace {
constexpr uint32_t kSeparator = 0x2303fc, kPrefixA = 0x234fe4, kPrefixB = 0x234fd8;
constexpr uint32_t kConfigFileA = 0x229914, kConfigFileB = 0x232698, kConfigObject = 0x2c2f00;
constexpr uint32_t kRedirectMissingKey = 0x234fb8;
constexpr ClassRef kPackageClass{0x3850dc, 0x3ca00, 0x3cac0};
// The component buffer: 260 characters with the terminator.
constexpr uint32_t kComponentChars = 260;
// Frame of object_resolve_name: the component buffer below the guard's words.
constexpr uint32_t kComponent = 0x1c + 2 * kComponentChars;

// Copies `count` characters of `text` into the buffer and ends it there.
void CopyChars(uint32_t buffer, uint32_t text, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) Write16(buffer + 2 * i, Read16(text + 2 * i));
    Write16(buffer + 2 * count, 0);
}
}  // namespace
}  // namespace guest

namespace guest {
// object_resolve_name with the frame's component buffer; entry 1 is the search with the
// root object class (ebx = the outer slot, edi = the name slot, the component in the buffer).
static void object_resolve_name_body(GuestContext* ctx, int entry) {
    uint32_t component = 0, text = 0;
    if (entry == 1) goto root_class_search;
    GuardFrameEnter(ctx, 0x19b380, kComponent - 0xC);
    SetTryState(ctx, 0);
    ctx->ebx = Read32(ctx->ebp + 8);
    ctx->edi = Read32(ctx->ebp + 0xC);
    text = Read32(ctx->edi);
    if (text == 0) {
        // Past the failed assertion there is no text to resolve.
        CallCdecl(ctx, 0x3fe6a, guest_assert_fail, 0x234ff0u, kSourceFile, 2864u);
        goto failed;
    }
    {
        CallCdecl(ctx, 0x3fe82, wcs_compare_nocase_n, text, kPrefixA, 4u);
        uint32_t file = ctx->eax == 0 ? kConfigFileA : 0;
        if (file == 0) {
            CallCdecl(ctx, 0x3fe99, wcs_compare_nocase_n, text, kPrefixB, 4u);
            if (ctx->eax == 0) file = kConfigFileB;
        }
        if (file != 0) {
            CallCdecl(ctx, 0x3feaf, wcs_length, text);
            const uint32_t length = ctx->eax;
            CallCdecl(ctx, 0x3fec2, wcs_find_substring, text, kSeparator);
            if (S32(length) < 1024 && ctx->eax != 0) {
                // The redirect: "section<sep>key" after the prefix, read from the configuration.
                component = ctx->ebp - kComponent;
                if (length - 4 >= kComponentChars) goto does_not_fit;
                CopyChars(component, text + 8, length - 4);
                uint32_t last = 0;
                for (uint32_t from = component;;) {
                    CallCdecl(ctx, 0x3ff0a, wcs_find_substring, from, kSeparator);
                    if (ctx->eax == 0) break;
                    last = ctx->eax;
                    from = ctx->eax + 2;
                    YieldCheck(ctx);
                }
                if (last == 0) {
                    // Past the failed assertion there is no separator to cut the buffer at
                    // (the guest would write through a null pointer): the resolution fails.
                    CallCdecl(ctx, 0x3ff2e, guest_assert_fail, 0x234fc8u, kSourceFile, 2877u);
                    goto failed;
                }
                Write16(last, 0);
                Call(ctx, 0x3ff3c, temp_wide_buffer_next);
                ctx->esi = ctx->eax;
                const uint32_t config = Read32(kConfigObject);
                CallThiscall(ctx, 0x3ff62, VirtualTarget(config, 4), config, component, last + 2, ctx->esi, 1024u, file);
                if (ctx->eax == 0) goto not_found;
                Write32(ctx->edi, ctx->esi);
            }
        }
    }
    // The walk: each leading component becomes the outer of the next.
    for (;;) {
        text = Read32(ctx->edi);
        CallCdecl(ctx, 0x3ffe2, wcs_find_substring, text, kSeparator);
        if (ctx->eax == 0) break;
        {
            const uint32_t length = (ctx->eax - text) / 2;
            if (length >= kComponentChars) goto does_not_fit;
            component = ctx->ebp - kComponent;
            CopyChars(component, text, length);
        }
        if (Read32(ctx->ebp + 0x10) != 0) {
            CallCdecl(ctx, 0x4001c, package_find_or_create, Read32(ctx->ebx), component);
        } else {
            ClassGetInline(ctx, kPackageClass, 0x40058, 0x40063);
            CallCdecl(ctx, 0x40078, object_find, ctx->eax, Read32(ctx->ebx), component, 0u);
            if (ctx->eax == 0) {
            root_class_search:                                  // 0x40090
                component = ctx->ebp - kComponent;
                ClassGetInline(ctx, kRootClass, 0x400a0, 0x400ab);
                CallCdecl(ctx, 0x400bc, object_find, ctx->eax, Read32(ctx->ebx), component, 0u);
                if (ctx->eax == 0) goto failed;
            }
        }
        Write32(ctx->ebx, ctx->eax);
        CallCdecl(ctx, 0x400c8, wcs_find_substring, Read32(ctx->edi), kSeparator);
        Write32(ctx->edi, ctx->eax + 2);
        YieldCheck(ctx);
    }
    ctx->eax = 1;
    goto done;
does_not_fit:
    // A name whose component does not fit the buffer fails like a missing redirect.
not_found:
    if (Read32(ctx->ebp + 0x14) != 0) {
        CallCdecl(ctx, 0x3ff7c, localize_in_section_a, kRedirectMissingKey, kLocalePackage, 0u);
        CallCdecl(ctx, 0x3ff88, throw_formatted_text, ctx->eax, text);
        Unreachable(ctx, 0x3ff88);
    }
failed:
    ctx->eax = 0;
done:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx);
}
}  // namespace guest

// cdecl (address of the outer slot, address of the name-text slot, create, throw):
// eax = 1 with the outer of the last component and its text in the slots, 0 on failure.
GUEST_FUNCTION(0x3fe30, object_resolve_name) { object_resolve_name_body(ctx, 0); }
GUEST_ENTRY(0x40090, object_resolve_name_40090) { object_resolve_name_body(ctx, 1); }
// Entries inside the redirect step, the component cut and the package class's
// registration, whose place alone is known.
GUEST_UNTRANSLATED_ENTRY(0x3fef3, object_resolve_name_3fef3);
GUEST_UNTRANSLATED_ENTRY(0x3fffc, object_resolve_name_3fffc);
GUEST_UNTRANSLATED_ENTRY(0x3ffff, object_resolve_name_3ffff);
GUEST_UNTRANSLATED_ENTRY(0x40000, object_resolve_name_40000);
GUEST_UNTRANSLATED_ENTRY(0x40001, object_resolve_name_40001);
GUEST_UNTRANSLATED_ENTRY(0x40003, object_resolve_name_40003);
GUEST_UNTRANSLATED_ENTRY(0x40004, object_resolve_name_40004);
GUEST_UNTRANSLATED_ENTRY(0x40008, object_resolve_name_40008);
GUEST_UNTRANSLATED_ENTRY(0x40030, object_resolve_name_40030);
GUEST_UNTRANSLATED_ENTRY(0x40032, object_resolve_name_40032);
GUEST_UNTRANSLATED_ENTRY(0x40034, object_resolve_name_40034);
GUEST_UNTRANSLATED_ENTRY(0x40035, object_resolve_name_40035);
GUEST_UNTRANSLATED_ENTRY(0x40037, object_resolve_name_40037);
GUEST_RETHROW_FUNCLET(0x400db, object_resolve_name_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x400ef, object_resolve_name_unwind_funclet, 0x234f8c);
// The alignment bytes after the funclets run into the next routine.
GUEST_ENTRY(0x4010d, object_resolve_name_4010d) { return TailCall(ctx, class_link_object1260); }

// cdecl (outer, name text): the package of that name in that outer, made (and bound)
// when there is none; the leading components of a dotted name become packages first.
GUEST_FUNCTION(0x3fd00, package_find_or_create) {
    GuardFrameEnter(ctx, 0x19b370, 16);
    SetTryState(ctx, 0);
    CallCdecl(ctx, 0x3fd2a, object_resolve_name, ctx->ebp + 8, ctx->ebp + 0xC, 1u, 0u);
    ClassGetInline(ctx, kPackageClass, 0x3fd48, 0x3fd53);
    CallCdecl(ctx, 0x3fd68, object_find, ctx->eax, Read32(ctx->ebp + 8), Read32(ctx->ebp + 0xC), 0u);
    if (ctx->eax == 0) {
        CallThiscall(ctx, 0x3fd7e, name_find_or_add, ctx->ebp - 0x1c, Read32(ctx->ebp + 0xC), 1u);
        ClassGetInline(ctx, kPackageClass, 0x3fd9a, 0x3fda5);
        CallCdecl(ctx, 0x3fdc6, object_allocate, ctx->eax, Read32(ctx->ebp + 8), Read32(ctx->ebp - 0x1c), 0x4u, 0u,
                  Read32(kErrorDevice), 0u);
        if (ctx->eax != 0) CallThiscall(ctx, 0x3fdd2, object52_b_construct, ctx->eax);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x3fdf9, package_find_or_create_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3fe0d, package_find_or_create_unwind_funclet, 0x234f5c);

// this-call: an object built with texts in its outer and name words becomes a registered
// object under a package outer and a name index; a missing outer, name 0 and a duplicate
// are reported and do not stop it.
GUEST_FUNCTION(0x40540, object_register_static) {
    GuardFrameEnter(ctx, 0x19b3c0, 16);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    if (Read32(kInitialised) == 0) CallCdecl(ctx, 0x40575, guest_assert_fail, 0x235188u, kSourceFile, 1510u);
    CallCdecl(ctx, 0x40584, package_find_or_create, 0u, Read32(ctx->esi + kOuter));
    Write32(ctx->esi + kOuter, ctx->eax);
    CallThiscall(ctx, 0x40595, name_find_or_add, ctx->esi + kName, Read32(ctx->esi + kName), 1u);
    Write32(ctx->esi + kLoaderIndex, 0xFFFFFFFFu);
    const uint32_t device = Read32(kErrorDevice);
    if (Read32(ctx->esi + kOuter) == 0) {
        CallThiscall(ctx, 0x405c4, object_full_name, ctx->esi, 0u);
        CallCdecl(ctx, 0x405d8, output_device_logf, device, 0x235138u, ctx->eax);
    }
    if (Read32(ctx->esi + kName) == 0) {
        CallThiscall(ctx, 0x405e8, object_full_name, ctx->esi, 0u);
        CallCdecl(ctx, 0x405f5, output_device_logf, device, 0x2350e0u, ctx->eax);
    }
    CallCdecl(ctx, 0x4061c, object_find, 0u, Read32(ctx->esi + kOuter), NameText(Read32(ctx->esi + kName)), 0u);
    if (ctx->eax != 0) {
        CallThiscall(ctx, 0x4062b, object_full_name, ctx->esi, 0u);
        CallCdecl(ctx, 0x40638, output_device_logf, device, 0x235090u, ctx->eax);
    }
    CallThiscall(ctx, 0x40645, object_table_add, ctx->esi, 0xFFFFFFFFu);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
// Starts at the first message's log call, with its arguments' layout not known here.
GUEST_UNTRANSLATED_ENTRY(0x405cd, object_register_static_405cd);
GUEST_RETHROW_FUNCLET(0x4065c, object_register_static_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x40670, object_register_static_unwind_funclet, 0x23506c);
