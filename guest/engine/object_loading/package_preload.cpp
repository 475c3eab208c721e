// The preload of a package list at start-up: each listed package is loaded ahead of time
// so that later loads find it in memory; and the iterator over the engine's package
// loaders that the travel relaunch logs.
#include <cstring>

#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x21f90, wide_string_find);
GUEST_EXTERN(0x23ad0, wide_string_right);
GUEST_EXTERN(0x26830, wide_string_left);
GUEST_EXTERN(0x31840, parse_token_to_string);
GUEST_EXTERN(0x3a2b0, objects_begin_load);
GUEST_EXTERN(0x3a3b0, objects_end_load);
GUEST_EXTERN(0x43e40, object_static_load);
GUEST_EXTERN(0x43990, object_get_package_linker);
GUEST_EXTERN(0x421f0, package_loaders_reset);

namespace guest {
namespace {
constexpr uint32_t kEmptyWideText = 0x2298a8;
constexpr uint32_t kExtensionText = 0x2303fc, kFolderSeparator = 0x22fafc;
constexpr uint32_t kAssertExpression = 0x229c98, kAssertFile = 0x229c6c, kAssertLine = 1067;
// The 1,260-byte package loader class and the 52-byte package class.
constexpr ClassRef kLoaderClass{0x3850cc, 0x3f3e0, 0x40110};
constexpr ClassRef kPackageClass{0x3850dc, 0x3ca00, 0x3cac0};
// The loader's last field and the field of the object it names that must still be 0.
constexpr uint32_t kLoaderLastField = 1256, kPendingField = 48;

uint32_t TextOf(uint32_t string) { return Read32(string + 4) != 0 ? Read32(string) : kEmptyWideText; }
uint32_t LengthOf(uint32_t string) {
    const uint32_t count = Read32(string + 4);
    return count != 0 ? count - 1 : 0;
}
}  // namespace
}  // namespace guest

// this-call on a two-word iterator {class, index}: the iterator placed on the first
// package loader; eax = the iterator.
GUEST_FUNCTION(0x1721c0, loader_iterator_begin) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ClassGetInline(ctx, kLoaderClass, 0x1721d4, 0x1721e0);
    Write32(ctx->esi, ctx->eax);
    Write32(ctx->esi + 4, 0xFFFFFFFFu);
    if (ctx->eax == 0) CallCdecl(ctx, 0x1721fe, guest_assert_fail, kAssertExpression, kAssertFile, kAssertLine);
    CallThiscall(ctx, 0x172208, object_iterator_next, ctx->esi);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (wide list of package file names, open-loader byte): every listed package loaded
// inside one load bracket. With open-loader set, a package whose loader is still lazily
// attached has its loaders reset and is loaded once more outside the old bracket.
GUEST_FUNCTION(0x172220, package_list_preload) {
    const uint32_t open_loader = Lo8(Arg(ctx, 1));
    constexpr uint32_t kLocals = 4 + 3 * 12;
    ctx->esp -= kLocals;
    const uint32_t list = ctx->esp, token = list + 4, before = token + 12, name = before + 12;
    Write32(list, Stack(ctx, kLocals + 4));
    std::memset(GuestPtr(token), 0, 3 * 12);
    Call(ctx, 0x172240, objects_begin_load);
    for (;;) {
        CallCdecl(ctx, 0x172258, parse_token_to_string, list, token, 0u);
        if (ctx->eax == 0) break;
        // The package name: the file name up to its extension, after its last folder.
        const uint32_t text = TextOf(token);
        CallCdecl(ctx, 0x17226c, wcs_find_substring, text, kExtensionText);
        const uint32_t chars = ctx->eax != 0 ? static_cast<uint32_t>(static_cast<int32_t>(ctx->eax - text) >> 1) : 0;
        CallThiscall(ctx, 0x17227f, wide_string_left, token, before, chars);
        CallThiscall(ctx, 0x17228e, wide_string_find, before, kFolderSeparator, 1u);
        const uint32_t rest = LengthOf(before) - ctx->eax - 1;
        CallThiscall(ctx, 0x1722a4, wide_string_right, before, name, rest);
        const auto load = [&](uint32_t reg_return, uint32_t link_return, uint32_t ret) {
            ClassGetInline(ctx, kPackageClass, reg_return, link_return);
            CallCdecl(ctx, ret, object_static_load, ctx->eax, 0u, TextOf(name), TextOf(token), 0u, 0u);
        };
        load(0x1722c0, 0x1722cb, 0x1722e8);
        const uint32_t package = ctx->eax;
        if (open_loader != 0) {
            CallCdecl(ctx, 0x172304, object_get_package_linker, package, TextOf(token), 1u, 0u, 0u);
            const uint32_t loader = ctx->eax;
            if (loader != 0) {
                const uint32_t lazy = Read32(loader + kLoaderLastField);
                if (lazy != 0 && Read32(lazy + kPendingField) == 0) {
                    Call(ctx, 0x172328, objects_end_load);
                    CallCdecl(ctx, 0x172338, package_loaders_reset, package, 0u, 1u);
                    Call(ctx, 0x172345, objects_begin_load);
                    load(0x17235c, 0x172367, 0x172384);
                }
            }
        }
        CallThiscall(ctx, 0x172393, wide_string_destroy, name);
        CallThiscall(ctx, 0x17239f, wide_string_destroy, before);
        YieldCheck(ctx);
    }
    Call(ctx, 0x1723b8, objects_end_load);
    CallThiscall(ctx, 0x1723c4, wide_string_destroy, token);
    ctx->esp += kLocals;
    return Ret(ctx);
}
