// The object system's typed commands: the allocator command, the free native indices,
// a configuration value, the two image words, property get and set on objects and class
// defaults, and the object sub-commands (garbage collection, marks, references and the
// chain that keeps an object, class tree, name hash, package dependencies, memory
// listing, member hashes and package loaders). One routine answers them all.
#include "guest/engine/configuration/configuration.h"

GUEST_EXTERN(0x11960, class_get_object40);
GUEST_EXTERN(0x11ac0, class_get_metaclass);
GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x11dc0, dyn_array_append_slot_elem12);
GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x120f0, object_iterator_begin);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13630, wcs_find_char);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x136e0, wcs_compare_nocase_n);
GUEST_EXTERN(0x136f0, mem_sort);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x1aba0, dyn_array_destroy_elem12_b);
GUEST_EXTERN(0x238f0, find_field_by_name_text);
GUEST_EXTERN(0x28040, class_accessor_3b760);
GUEST_EXTERN(0x28c10, dyn_array_add_item_4);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30540, temp_wide_buffer_next);
GUEST_EXTERN(0x30a90, parse_object_value);
GUEST_EXTERN(0x30b80, parse_name_value);
GUEST_EXTERN(0x30eb0, parse_command_word);
GUEST_EXTERN(0x31050, parse_token_any_space);
GUEST_EXTERN(0x31160, parse_token);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x31840, parse_token_to_string);
GUEST_EXTERN(0x32f50, name_hash_log_stats);
GUEST_EXTERN(0x35cc0, object_is_in);
GUEST_EXTERN(0x35da0, archive_count_mem_construct);
GUEST_EXTERN(0x35f10, dyn_array_import_element);
GUEST_EXTERN(0x360e0, outer_check_archive_construct);
GUEST_EXTERN(0x36190, ref_count_archive_construct);
GUEST_EXTERN(0x36240, class_totals_add);
GUEST_EXTERN(0x36280, parse_token_delimited);
GUEST_EXTERN(0x36870, cast_to_object96_c);
GUEST_EXTERN(0x369f0, parse_class_value);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x38430, dyn_array_destroy_elem4_d_38430);
GUEST_EXTERN(0x38ba0, cast_checked_to_class);
GUEST_EXTERN(0x3ae40, dyn_array_destroy_elem16);
GUEST_EXTERN(0x3aef0, dyn_array_append_elem16);
GUEST_EXTERN(0x3b000, object1160_iterator_begin);
GUEST_EXTERN(0x3b760, object_find);
GUEST_EXTERN(0x3ba40, class_tree_log);
GUEST_EXTERN(0x3c080, objects_collect_garbage);
GUEST_EXTERN(0x3dbf0, parse_package_value);
GUEST_EXTERN(0x3e2c0, object_find_reference_chain);
GUEST_EXTERN(0x3fae0, class_property_set_text);
GUEST_EXTERN(0x3fd00, package_find_or_create);
GUEST_EXTERN(0x40c70, cast_checked_object1260);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;

namespace guest {
namespace {
// Frame of object_exec_command below ebp (4,268 bytes of locals), then ebx, esi, edi and
// the outer guard; the object form of the property family runs under an inner guard.
constexpr uint32_t kLocals = 0x10AC;
// Distances below ebp, so a larger number is a lower address and a block runs up to the next
// smaller offset. kBuffer at 0x8E0 has 2,048 bytes before kArchive at 0xE0, and each token buffer
// has 512 bytes, room for 256 characters. An array or string takes three words, with the data
// pointer at the offset itself and the count at the offset less 4.
constexpr uint32_t kTextPtr = 0x4, kIndex = 0x8, kIsClass = 0xC, kClassLocal = 0x10, kObject = 0x14, kBase = 0x18,
                   kProperty = 0x1C, kIterator = 0x24, kClassSlot = 0x28, kPackageSlot = 0x2C, kContainerSlot = 0x30,
                   kNameSlot = 0x34, kArrayA = 0x40, kArrayB = 0x4C, kStringA = 0x58, kStringB = 0x64,
                   kCount = 0x68, kUsed = 0x6C, kAllocated = 0x70, kFlagged = 0x74, kWordFlag = 0x78, kItem = 0x7C,
                   kSetFlag = 0x80, kDefaultsFlag = 0x84, kTotalsItem = 0x94, kArchive = 0xE0, kBuffer = 0x8E0,
                   kTokenA = 0xAE0, kTokenB = 0xCE0;
constexpr uint32_t kText = 8, kDevice = 12;  // the arguments, from ebp
// The 12 bytes are the saved ebx, esi and edi. These two depths give esp while a guard is the
// topmost thing on the stack, which is where HostGuardLeave must find it; the inner guard lies
// directly under the outer one.
constexpr uint32_t kOuterGuardTop = kLocals + 12 + kHostGuardBytes;
constexpr uint32_t kInnerGuardTop = kOuterGuardTop + kHostGuardBytes;

constexpr uint32_t kWarningEvent = 768, kDefaultEvent = 760;
constexpr uint32_t kNativeTable = 0x2f5b80, kDefaultNative = 0x1cd40, kNativeSlots = 4096;
constexpr uint32_t kImageWordA = 0x2c5118, kImageWordB = 0x2c511c;
// The class looked up once for object searches, and a word whose bit 0 says that the lookup was
// made. The bit is separate because the lookup may give 0, which must not cause another try.
constexpr uint32_t kPreferredClass = 0x38515c, kPreferredLooked = 0x385160;
constexpr uint32_t kPurgeOff = 0x2c5184, kLoaders = 0x3850e8, kLoaderCount = 0x3850ec;
constexpr uint32_t kEmptyText = 0x2298a8, kLineFormat = 0x229994, kSeparator = 0x229fe4;
constexpr uint32_t kMarked = 0x8000000, kKept = 0x4000000;
constexpr uint32_t kGrowLimit = 65536;  // elements a command may grow a dynamic array to
// A class record has 256 chain heads from byte 136, so they end at byte 1,160; members are linked
// through their word at 48.
constexpr uint32_t kMemberHash = 136, kMemberNext = 48;
// Property and class words.
constexpr uint32_t kPropCount = 52, kPropSize = 56, kPropOffset = 72, kPropElement = 92;
// Size word of a class's default data. The code tests it before using the kDefaultData pointer,
// and treats 0 as a class without defaults.
constexpr uint32_t kDefaultBytes = 1244;
// tree-check slot kSlotImport: property slot 34, this-call (text, value address, flags), ret 12, eax = the
// text after the value (0 when it holds none)
// tree-check slot kSlotExport: property slot 35, this-call (element index, text buffer, object, second
// object, flags), ret 20, result not given
constexpr uint32_t kSlotImport = 34, kSlotExport = 35, kSlotChanged = 17, kSlotSaveQuery = 12;
// Package loader words.
constexpr uint32_t kLoaderPackage = 40, kLoaderGenerations = 100, kLoaderNames = 108, kLoaderNameCount = 112,
                   kLoaderImports = 124, kLoaderExports = 136, kLoaderFile = 148, kLoaderFileCount = 152,
                   kLoaderLazy = 1248;

// Gives the address of a frame slot, for callees that fill it in; L below gives the value held
// there. Mixing up the two compiles without complaint, as both are plain 32-bit numbers.
uint32_t Local(GuestContext* ctx, uint32_t below_ebp) { return ctx->ebp - below_ebp; }
uint32_t L(GuestContext* ctx, uint32_t below_ebp) { return Read32(ctx->ebp - below_ebp); }
void SetL(GuestContext* ctx, uint32_t below_ebp, uint32_t v) { Write32(ctx->ebp - below_ebp, v); }
uint32_t Device(GuestContext* ctx) { return Read32(ctx->ebp + kDevice); }
uint32_t TextPtrAddress(GuestContext* ctx) { return Local(ctx, kTextPtr); }

// Tests for a command word at the text pointer. The pointer's address is passed, not its value, so
// the parser can move it on and the next Word or token call continues from there. Overwrites eax.
bool Word(GuestContext* ctx, uint32_t word, uint32_t return_address) {
    CallCdecl(ctx, return_address, parse_command_word, TextPtrAddress(ctx), word);
    return ctx->eax != 0;
}
// Both values are passed even when the caller gives one. The callee is cdecl and the caller
// removes the arguments, so a spare 0 does no harm.
void Warn(GuestContext* ctx, uint32_t return_address, uint32_t format, uint32_t a, uint32_t b = 0) {
    CallCdecl(ctx, return_address, output_device_logf_event, Device(ctx), kWarningEvent, format, a, b);
}
void LogText(GuestContext* ctx, uint32_t return_address, uint32_t device, uint32_t text) {
    CallThiscall(ctx, return_address, output_device_log, device, text);
}
// The text lies in a shared rotating buffer, so callers use it in the very next log call and do
// not keep it. Overwrites eax.
uint32_t FullName(GuestContext* ctx, uint32_t return_address, uint32_t object) {
    CallThiscall(ctx, return_address, object_full_name, object, 0u);  // into a rotating buffer
    return ctx->eax;
}
// Writes whole words, so the byte count must be a multiple of 4: 512 gives 128 writes, while 510
// would also give 128 and run two bytes past the end.
void ClearBuffer(uint32_t address, uint32_t bytes) {
    for (uint32_t at = 0; at < bytes; at += 4) Write32(address + at, 0);
}
// Past blanks and tabs of the command text.
void SkipBlanks(GuestContext* ctx) {
    // Works on a local copy and stores it back after the loop. The terminating zero is neither a
    // blank nor a tab, so the scan stops at the end of the text at the latest.
    uint32_t p = L(ctx, kTextPtr);
    while (Read16(p) == 32 || Read16(p) == 9) {
        p += 2;
        YieldCheck(ctx);
    }
    SetL(ctx, kTextPtr, p);
}
// The text of a counted string of the frame: the empty text when it has no characters.
uint32_t StringText(GuestContext* ctx, uint32_t below_ebp) {
    // The count is one word above the data pointer: for kStringA at 0x58 it is at ebp-0x54. The
    // test is needed because an empty string may have a null data pointer.
    return L(ctx, below_ebp - 4) != 0 ? L(ctx, below_ebp) : kEmptyText;
}
// Zeroes data, count and capacity. Frame memory starts with whatever was on the stack, so this
// must come before an append, a parse into the string or a destroy call.
void EmptyArray(GuestContext* ctx, uint32_t below_ebp) {
    for (uint32_t at = 0; at < 12; at += 4) Write32(Local(ctx, below_ebp) + at, 0);
}

// Every object of the root class in table order, with the frame's iterator.
uint32_t WalkFirst(GuestContext* ctx, uint32_t begin_return) {
    // The second call's return address is a fixed 0xD after the first: 0x41780 gives 0x4178D. The
    // walk's state is in the single kIterator slot, so a walk must not be started inside another
    // one.
    CallCdecl(ctx, begin_return, class_get_object40);
    CallThiscall(ctx, begin_return + 0xD, object_iterator_begin, Local(ctx, kIterator), ctx->eax);
    return config::ObjectWalkCurrent(Local(ctx, kIterator));
}
uint32_t WalkNext(GuestContext* ctx, uint32_t next_return) {
    // Moves the same frame iterator that WalkFirst or MemberHashes started. The yield check comes
    // at every step, so a walk over a large table still lets the host in; 0 ends the walk.
    CallThiscall(ctx, next_return, object_iterator_next, Local(ctx, kIterator));
    YieldCheck(ctx);
    return config::ObjectWalkCurrent(Local(ctx, kIterator));
}

// An unsigned 32-bit total as a double, scaled by the image's double.
double ScaledTotal(uint32_t value) { return UnsignedToDouble(value) * ReadF64(0x2353f0); }
// Pushes the high half first so that the low half ends at the lower address, which is how a
// variadic callee on x86 reads a double. It takes 8 bytes of stack.
void PushDouble(GuestContext* ctx, double d) {
    uint64_t bits;
    __builtin_memcpy(&bits, &d, 8);
    Push(ctx, static_cast<uint32_t>(bits >> 32));
    Push(ctx, static_cast<uint32_t>(bits));
}
// The totals line (count, used, allocated) and the flagged line on a device.
void TotalsLines(GuestContext* ctx, uint32_t device, bool event, uint32_t first_return) {
    // Arguments go on the stack last to first. Two doubles, the count, the format and the device
    // make 8 + 8 + 4 + 4 + 4 = 28 bytes, and the event number makes 32, which is what is taken off
    // after the call.
    PushDouble(ctx, ScaledTotal(L(ctx, kAllocated)));
    PushDouble(ctx, ScaledTotal(L(ctx, kUsed)));
    Push(ctx, L(ctx, kCount));
    Push(ctx, 0x2353b4);
    if (event) Push(ctx, kDefaultEvent);
    Push(ctx, device);
    Call(ctx, first_return, event ? output_device_logf_event : output_device_logf);
    ctx->esp += event ? 32 : 28;
    // The flagged line is a separate call of the same kind, whose return address lies 0x18 after
    // the first one's.
    if (event)
        CallCdecl(ctx, first_return + 0x18, output_device_logf_event, device, kDefaultEvent, 0x23538cu, L(ctx, kFlagged));
    else
        CallCdecl(ctx, first_return + 0x18, output_device_logf, device, 0x23538cu, L(ctx, kFlagged));
}

// ---- the configuration value and the property family ----

void ConfigurationValue(GuestContext* ctx) {
    // Both strings are emptied before any parsing because both are destroyed at the end on every
    // path, including the one where the first token is missing and the second string was not
    // touched.
    EmptyArray(ctx, kStringA);
    EmptyArray(ctx, kStringB);
    CallCdecl(ctx, 0x40e0d, parse_token_to_string, TextPtrAddress(ctx), Local(ctx, kStringA), 1u);
    bool found = false;
    if (ctx->eax != 0) {
        CallCdecl(ctx, 0x40e22, parse_token_to_string, TextPtrAddress(ctx), Local(ctx, kStringB), 1u);
        if (ctx->eax != 0) {
            // Reached with both tokens read: the first is the section and the second the key. The
            // value is written to the frame's large buffer.
            const uint32_t config = config::ConfigObject();
            const uint32_t section = StringText(ctx, kStringA), key = StringText(ctx, kStringB);
            CallThiscall(ctx, 0x40e5a, VirtualTarget(config, config::kSlotRead), config, section, key,
                         Local(ctx, kBuffer), 80u, 0u);
            if (ctx->eax != 0) {
                CallCdecl(ctx, 0x40e73, output_device_logf, Device(ctx), kLineFormat, Local(ctx, kBuffer));
                found = true;
            }
        }
    }
    // A missing section, a missing key and a value that was not found all end here with the same
    // text, so the device gets one line in every case.
    if (!found) LogText(ctx, 0x40e86, Device(ctx), 0x22f9e8);
    CallThiscall(ctx, 0x40e94, wide_string_destroy, Local(ctx, kStringB));
    CallThiscall(ctx, 0x40e9f, wide_string_destroy, Local(ctx, kStringA));
}

// The class form: entry 1 (0x41024) is the test of the class found, eax = it (or 0).
void PropertyClassForm(GuestContext* ctx, int entry) {
    // On this entry eax already holds the lookup's result, so parsing is skipped. kTokenA and
    // kSetFlag must still be in the frame from the earlier part of the command.
    if (entry == 1) goto class_found;
    CallCdecl(ctx, 0x40fc2, parse_token, TextPtrAddress(ctx), Local(ctx, kTokenA), 256u, 1u);
    // With no token eax becomes 0 and the lookup is skipped. The test below then sees 0 both for a
    // missing token and for an unknown class, and one warning serves for the two.
    ctx->eax = ctx->eax != 0 ? 1 : 0;
    if (ctx->eax != 0) CallCdecl(ctx, 0x4101f, class_accessor_3b760, 0xFFFFFFFFu, Local(ctx, kTokenA), 0u);
class_found:  // 0x41024
    if (ctx->eax == 0) return Warn(ctx, 0x4103d, 0x235aa0, Local(ctx, kTokenA));
    // Kept in the frame because the following calls overwrite eax.
    SetL(ctx, kClassLocal, ctx->eax);
    CallCdecl(ctx, 0x41058, parse_token, TextPtrAddress(ctx), Local(ctx, kTokenB), 256u, 1u);
    ctx->eax = ctx->eax != 0 ? 1 : 0;
    // The field is looked up in the class just found. As above, a missing token and an unknown
    // field both leave eax at 0 and share a warning.
    if (ctx->eax != 0) CallCdecl(ctx, 0x4106a, find_field_by_name_text, L(ctx, kClassLocal), Local(ctx, kTokenB));
    if (ctx->eax == 0) return Warn(ctx, 0x41084, 0x235acc, Local(ctx, kTokenB));
    SetL(ctx, kProperty, ctx->eax);
    const uint32_t cls = L(ctx, kClassLocal), property = ctx->eax;
    // For a set, the value is everything after the blanks. The offset passed is the property's
    // own, without an index, so this form addresses element 0.
    if (L(ctx, kSetFlag) != 0) {
        SkipBlanks(ctx);
        CallCdecl(ctx, 0x410b6, class_property_set_text, L(ctx, kTextPtr), cls, property,
                  Read32(property + kPropOffset), 1u);
        return;
    }
    // Cleared first because the buffer is logged whether or not the export below runs; a class
    // without default data therefore logs an empty text instead of old stack contents.
    ClearBuffer(Local(ctx, kBuffer), 512);
    if (Read32(cls + kDefaultBytes) != 0) {
        const uint32_t defaults = Read32(cls + kDefaultData);
        // Element 0 is exported, with the default data given both as the object and as the second
        // object.
        CallThiscall(ctx, 0x410f2, VirtualTarget(property, kSlotExport), property, 0u, Local(ctx, kBuffer), defaults,
                     defaults, 1u);
    }
    LogText(ctx, 0x41101, Device(ctx), Local(ctx, kBuffer));
}

// The object form, under the inner guard. Entry 1 (0x412a5) is the missing-property
// warning (the token and the class in the frame), entry 2 (0x4132c) the test of B (the
// object, class, base, property, index and class flag in the frame).
void PropertyObjectForm(GuestContext* ctx, int entry) {
    // Declared up front because C++ does not let a goto jump past an initialised declaration. The
    // zeros are placeholders; each label reloads what it needs from the frame, since an entry from
    // outside has nothing in these locals.
    uint32_t property = 0, cls = 0, base = 0, index = 0, offset = 0, dynamic = 0;
    if (entry == 1) goto missing_property;
    if (entry == 2) goto test_of_b;
    // This parser takes two arguments in registers, the address of the text pointer in eax and the
    // output buffer in ebx, and two on the stack, the limit of 128 and the delimiter. Hence the
    // hand-made call and the 8 bytes taken off after it.
    ctx->eax = TextPtrAddress(ctx);
    ctx->ebx = Local(ctx, kTokenA);
    PushArgs(ctx, 128u, static_cast<uint32_t>('.'));
    Call(ctx, 0x4114a, parse_token_delimited);
    ctx->esp += 8;
    if (ctx->eax == 0) return Warn(ctx, 0x41163, 0x235a68, Local(ctx, kTokenA));
    // Done on the first use. The bit is set even when the lookup gives 0, so an absent class is
    // not searched for again on later commands.
    if ((Read32(kPreferredLooked) & 1) == 0) {
        CallCdecl(ctx, 0x4117c, class_accessor_3b760, 0u, 0x235a4cu, 0u);
        Write32(kPreferredClass, ctx->eax);
        Write32(kPreferredLooked, Read32(kPreferredLooked) | 1);
    }
    // With no preferred class the search is skipped, and this 0 makes that look like a search that
    // found nothing, leading to the wider one below.
    ctx->eax = 0;
    if (Read32(kPreferredClass) != 0)
        CallCdecl(ctx, 0x411a1, object_find, Read32(kPreferredClass), 0xFFFFFFFFu, Local(ctx, kTokenA), 0u);
    // Second try among objects of the root class. The preferred class comes first so that its
    // object wins when another object has the same name.
    if (ctx->eax == 0) {
        CallCdecl(ctx, 0x411a8, class_get_object40);
        CallCdecl(ctx, 0x411b8, object_find, ctx->eax, 0xFFFFFFFFu, Local(ctx, kTokenA), 0u);
    }
    if (ctx->eax == 0) return Warn(ctx, 0x411cf, 0x235a1c, Local(ctx, kTokenA));
    SetL(ctx, kObject, ctx->eax);
    // A name may denote a class record. The command then works on that class's default data, not
    // on the record's own fields, so class and base are chosen differently in the two branches.
    CallCdecl(ctx, 0x411dc, class_get_metaclass);
    CallThiscall(ctx, 0x411e6, class_is_a, L(ctx, kObject), ctx->eax);
    if (ctx->eax != 0) {
        SetL(ctx, kIsClass, 1);
        CallCdecl(ctx, 0x411f9, cast_checked_to_class, L(ctx, kObject));
        SetL(ctx, kClassLocal, ctx->eax);
        // A base of 0 stands for a class without default data; the range check and the export
        // below both test for it before reading through it.
        SetL(ctx, kBase, Read32(ctx->eax + kDefaultBytes) != 0 ? Read32(ctx->eax + kDefaultData) : 0);
    } else {
        // For an ordinary object the class comes from its header and the values are read from the
        // object itself.
        SetL(ctx, kClassLocal, Read32(L(ctx, kObject) + kClass));
        SetL(ctx, kBase, L(ctx, kObject));
    }
    ctx->eax = TextPtrAddress(ctx);
    ctx->ebx = Local(ctx, kTokenB);
    PushArgs(ctx, 128u, static_cast<uint32_t>('='));
    Call(ctx, 0x41233, parse_token_delimited);
    ctx->esp += 8;
    // Takes an index off the name. For "Items[3]" the bracket is overwritten with a zero, leaving
    // "Items", and the text after it gives 3. A round bracket is tried when there is no square
    // one. With neither, kIndex stays at the 0 set by PropertyFamily.
    if (ctx->eax != 0) {
        CallCdecl(ctx, 0x4124a, wcs_find_char, Local(ctx, kTokenB), static_cast<uint32_t>('['));
        if (ctx->eax == 0) CallCdecl(ctx, 0x4125b, wcs_find_char, Local(ctx, kTokenB), static_cast<uint32_t>('('));
        if (ctx->eax != 0) {
            // Must come before the field lookup, which would otherwise search for the name with
            // the bracket in it. The number is read from the character after this one, so the cut
            // does not affect it.
            Write16(ctx->eax, 0);
            CallCdecl(ctx, 0x4126f, wcs_to_int, ctx->eax + 2);
            SetL(ctx, kIndex, ctx->eax);
        }
    }
    CallCdecl(ctx, 0x41285, find_field_by_name_text, L(ctx, kClassLocal), Local(ctx, kTokenB));
    if (ctx->eax != 0) {
        SetL(ctx, kProperty, ctx->eax);
        // Jumps over the warning, which stands here in the middle because it is also an entry of
        // its own.
        goto index_check;
    }
missing_property:  // 0x412a5
    // Uses only the frame's token and class, so it works the same when reached by falling through
    // or from entry 1.
    return Warn(ctx, 0x412c0, 0x2359c8, Local(ctx, kTokenB), NameText(Read32(L(ctx, kClassLocal) + kName)));
index_check:
    property = L(ctx, kProperty);
    index = L(ctx, kIndex);
    base = L(ctx, kBase);
    // A non-zero result marks a property whose value is a dynamic array record. Its element count
    // is then in the data, not in the property.
    CallCdecl(ctx, 0x412d5, cast_to_object96_c, property);
    dynamic = ctx->eax;
    if (dynamic == 0) {
        // Compared as signed, so a negative index typed by the user is refused too. A property
        // with count 4 accepts 0 to 3.
        if (S32(index) < 0 || S32(index) >= S32(Read32(property + kPropCount)))
            return Warn(ctx, 0x412f6, 0x235928, index, Read32(property + kPropCount));
    } else {
        // The array record starts at base plus the property's offset, with the count in its second
        // word. Without a base there is nothing to read and the count is taken as 0.
        const uint32_t count = base != 0 ? Read32(base + Read32(property + kPropOffset) + 4) : 0;
        if (L(ctx, kSetFlag) == 0) {
            // A get must name an existing element. When base is 0 the check is passed over,
            // because the export is skipped as well and an empty text is shown.
            if (base != 0 && (S32(index) < 0 || S32(index) >= S32(count))) return Warn(ctx, 0x41318, 0x235978, index, count);
        } else {
            // Player input: the array may grow to the index, but not past 65,536 elements
            // nor past what its byte size can hold.
            const uint64_t size = Read32(Read32(property + kPropElement) + kPropSize);
            // The size is 64-bit so that the product cannot wrap. Index 65,535 with 4-byte
            // elements needs 262,144 bytes and passes; index 65,536 fails the element limit; index
            // 65,535 with 40,000-byte elements needs about 2.6 billion bytes and fails the size
            // limit.
            if (S32(index) < 0 || index + 1 > kGrowLimit || (index + 1) * size > 0x7FFFFFFFu)
                return Warn(ctx, 0x41318, 0x235978, index, count);
        }
    }
test_of_b:  // 0x4132c
    // Reloaded although the normal path has just read them, because entry 2 jumps straight here
    // with the values in the frame alone.
    property = L(ctx, kProperty);
    index = L(ctx, kIndex);
    base = L(ctx, kBase);
    cls = L(ctx, kClassLocal);
    // The get half. All 2,048 bytes are cleared, the whole of kBuffer, so that a base of 0, which
    // skips the export, yields an empty text.
    if (L(ctx, kSetFlag) == 0) {
        ClearBuffer(Local(ctx, kBuffer), 2048);
        if (base != 0)
            CallThiscall(ctx, 0x4135d, VirtualTarget(property, kSlotExport), property, index, Local(ctx, kBuffer), base,
                         base, 1u);
        // A value from class defaults goes through its own format, while an object's value is
        // logged as it stands.
        if (L(ctx, kIsClass) != 0)
            CallCdecl(ctx, 0x41378, output_device_logf, Device(ctx), 0x2358f4u, Local(ctx, kBuffer));
        else
            LogText(ctx, 0x41387, Device(ctx), Local(ctx, kBuffer));
        return;
    }
    SkipBlanks(ctx);
    // Place of a fixed array's element: a property at offset 0x40 with 4-byte elements and index 2
    // gives 0x48. For a dynamic array this sum does not lead to the element, which is why both
    // branches below treat that case apart.
    offset = Read32(property + kPropOffset) + Read32(property + kPropSize) * index;
    if (L(ctx, kIsClass) != 0) {
        // The text pointer is passed by value here and in the import below, so both calls read the
        // value from the same place.
        CallCdecl(ctx, 0x413b0, class_property_set_text, L(ctx, kTextPtr), cls, property, offset, 1u);
        // A dynamic array's element lies in the array's own storage: the offset past the
        // record is no place in the default data, so only element 0's record is imported.
        CallCdecl(ctx, 0x413b7, cast_to_object96_c, property);
        // The defaults flag is set by one of the three property commands. The other set command
        // stops after the call above and leaves the default data in memory alone.
        if (L(ctx, kDefaultsFlag) != 0 && Read32(cls + kDefaultBytes) != 0 && (ctx->eax == 0 || index == 0)) {
            CallThiscall(ctx, 0x413d6, VirtualTarget(property, kSlotImport), property, L(ctx, kTextPtr),
                         Read32(cls + kDefaultData) + offset, 1u);
        }
        return;
    }
    // The value is about to be written at an offset taken from this class's property, so the
    // object must be of that class. On the normal path it is, as the class was read from the
    // object's own header.
    CallThiscall(ctx, 0x413e8, class_is_a, L(ctx, kObject), cls);
    if (ctx->eax == 0) CallCdecl(ctx, 0x413ff, guest_assert_fail, 0x235910u, kSourceFile, 2295u);
    CallCdecl(ctx, 0x41408, cast_to_object96_c, property);
    if (ctx->eax != 0) {
        // The import routine expects the address of the array record in esi, so the register is
        // saved and restored around the call. The index is passed separately, and the callee gets
        // the record, not the offset computed above.
        Push(ctx, ctx->esi);
        ctx->esi = L(ctx, kObject) + Read32(property + kPropOffset);
        PushArgs(ctx, property, index, L(ctx, kTextPtr), 2u);
        Call(ctx, 0x41424, dyn_array_import_element);
        ctx->esp += 16;
        ctx->esi = Pop(ctx);
    } else {
        CallThiscall(ctx, 0x41440, VirtualTarget(property, kSlotImport), property, L(ctx, kTextPtr),
                     L(ctx, kObject) + offset, 1u);
    }
    // Called after the value has been written, so the object's routine sees the new value. Class
    // records have already returned and do not get this call.
    CallThiscall(ctx, 0x4144f, VirtualTarget(L(ctx, kObject), kSlotChanged), L(ctx, kObject));
}

// Shared start of the three property commands, which differ in these two flags alone: set with
// defaults (1, 1), get (0, 0) and set (0, 1). Index and class flag are reset here because the
// object form writes them only when it finds a bracket or a class record.
void PropertyFamily(GuestContext* ctx, uint32_t defaults_flag, uint32_t set_flag) {
    SetL(ctx, kDefaultsFlag, defaults_flag);
    SetL(ctx, kSetFlag, set_flag);
    SetL(ctx, kIndex, 0);
    SetL(ctx, kIsClass, 0);
    // A result of 0 means that the four characters match. They are compared without moving the
    // text pointer, so the class form's first token still begins with them.
    CallCdecl(ctx, 0x40f14, wcs_compare_nocase_n, L(ctx, kTextPtr), 0x234fe4u, 4u);
    if (ctx->eax == 0) return PropertyClassForm(ctx, 0);
    HostGuardEnter(ctx, 0x2358dc);
    PropertyObjectForm(ctx, 0);
    // HostGuardLeave needs esp at the guard's record. Setting it from ebp holds for every return
    // out of the object form, whatever is left on the stack.
    ctx->esp = ctx->ebp - kInnerGuardTop;
    HostGuardLeave(ctx);
}

// ---- the object sub-commands ----

void CollectGarbage(GuestContext* ctx) {
    // The purge switch is turned off for this one collection and put back afterwards, so the
    // command does not change the setting for later collections.
    const uint32_t saved = Read32(kPurgeOff);
    Write32(kPurgeOff, 0);
    // The argument always includes the kept flag 0x4000000; with the mode word set, the bit
    // 0x80000 is added.
    CallCdecl(ctx, 0x41520, objects_collect_garbage, Read32(config::kModeWord) != 0 ? 0x4080000u : 0x4000000u);
    Write32(kPurgeOff, saved);
}

// Sets or clears the mark on every object the walk gives. The text is logged first, and the walk's
// return addresses are at fixed distances, 0x6 and 0x30, from that call's.
void SetEveryMark(GuestContext* ctx, bool set, uint32_t text, uint32_t first_return) {
    LogText(ctx, first_return, Read32(kLogDevice), text);
    // Changes the mark bit alone; the other flags are written back as they were.
    for (uint32_t o = WalkFirst(ctx, first_return + 0x6); o != 0; o = WalkNext(ctx, first_return + 0x30))
        Write32(o + kFlags, set ? Read32(o + kFlags) | kMarked : Read32(o + kFlags) & ~kMarked);
}

void ToggleMark(GuestContext* ctx) {
    // The name goes into a rotating temporary buffer, not into the frame. Its address is kept in
    // kItem because the parse and the class call both overwrite eax.
    Call(ctx, 0x415e5, temp_wide_buffer_next);
    SetL(ctx, kItem, ctx->eax);
    CallCdecl(ctx, 0x415f9, parse_token_any_space, TextPtrAddress(ctx), L(ctx, kItem), 1024u, 0u);
    // A missing name or an unknown object ends the command without a message. The caller still
    // reports it as recognised.
    if (ctx->eax == 0) return;
    CallCdecl(ctx, 0x41600, class_get_object40);
    CallCdecl(ctx, 0x41613, object_find, ctx->eax, 0xFFFFFFFFu, L(ctx, kItem), 0u);
    if (ctx->eax == 0) return;
    SetL(ctx, kObject, ctx->eax);
    // Flips the one bit: flags 0xC000000 become 0x4000000. The mark shown is read back after the
    // write, so the line gives the new state, here 0.
    Write32(ctx->eax + kFlags, Read32(ctx->eax + kFlags) ^ kMarked);
    const uint32_t mark = (Read32(ctx->eax + kFlags) & kMarked) != 0 ? 1 : 0;
    CallThiscall(ctx, 0x41640, object_path_name, L(ctx, kObject), 0u, 0u);
    CallCdecl(ctx, 0x41658, output_device_logf, Read32(kLogDevice), 0x23581cu, ctx->eax, mark);
}

// Lists by full name the objects whose mark bit is clear, so what SetEveryMark or ToggleMark has
// marked is left out. Output goes to the log device, not to the command's device.
void ListUnmarked(GuestContext* ctx) {
    LogText(ctx, 0x41680, Read32(kLogDevice), 0x2357e4);
    for (uint32_t o = WalkFirst(ctx, 0x41686); o != 0; o = WalkNext(ctx, 0x41700)) {
        if ((Read32(o + kFlags) & kMarked) != 0) continue;
        const uint32_t name = FullName(ctx, 0x416d0, o);
        CallCdecl(ctx, 0x416e8, output_device_logf, Read32(kLogDevice), kLineFormat, name);
    }
}

// References: entry 1 (0x41760) after the blank line of step 2, entry 2 (0x417fc) at the
// log call of step 4 with its three arguments pushed.
void References(GuestContext* ctx, int entry) {
    if (entry == 1) goto after_blank;
    if (entry == 2) goto step4_log;
    // Cleared because the parsers fill these slots through their addresses, and on a failure they
    // must not hold old stack contents.
    SetL(ctx, kClassSlot, 0);
    SetL(ctx, kObject, 0);
    // The object is looked for only when the class was found. If the class parse fails, its 0
    // stays in eax, so the single test below covers both.
    CallCdecl(ctx, 0x41728, parse_class_value, L(ctx, kTextPtr), 0x2357c8u, Local(ctx, kClassSlot), 0xFFFFFFFFu);
    if (ctx->eax != 0)
        CallCdecl(ctx, 0x41746, parse_object_value, L(ctx, kTextPtr), 0x2357bcu, L(ctx, kClassSlot), Local(ctx, kObject),
                  0xFFFFFFFFu);
    if (ctx->eax == 0) return LogText(ctx, 0x41753, Device(ctx), 0x235670);
    LogText(ctx, 0x4175b, Device(ctx), kEmptyText);
after_blank:  // 0x41760
    ctx->eax = FullName(ctx, 0x41769, L(ctx, kObject));
    CallCdecl(ctx, 0x41779, output_device_logf, Device(ctx), 0x235794u, ctx->eax);
    for (uint32_t x = WalkFirst(ctx, 0x41780); x != 0; x = WalkNext(ctx, 0x417e8)) {
        // An archive is built in the same frame block for each object and its word at 52 is read
        // straight after, so the constructor itself does the counting. Non-zero means that x
        // refers to the object.
        CallThiscall(ctx, 0x417a6, ref_count_archive_construct, Local(ctx, kArchive), L(ctx, kObject), x);
        if (Read32(Local(ctx, kArchive) + 52) != 0) {
            const uint32_t name = FullName(ctx, 0x417b8, x);
            CallCdecl(ctx, 0x417c9, output_device_logf, Device(ctx), 0x235788u, name);
        }
    }
    LogText(ctx, 0x417ed, Device(ctx), kEmptyText);
    ctx->eax = FullName(ctx, 0x417f3, L(ctx, kObject));
    // Pushed apart from the call because entry 2 arrives at the call with these three words
    // already on the stack. Keep their number and order in step with the 12 bytes removed after
    // it.
    PushArgs(ctx, Device(ctx), 0x235738u, ctx->eax);
step4_log:  // 0x417fc
    Call(ctx, 0x41801, output_device_logf);
    ctx->esp += 12;
    EmptyArray(ctx, kArrayA);
    // Fills array A with the objects that form the chain. The array was emptied just before, so a
    // count of 0 afterwards means that no chain was found.
    CallCdecl(ctx, 0x41812, object_find_reference_chain, Local(ctx, kArrayA), L(ctx, kObject));
    const uint32_t chain = Local(ctx, kArrayA);
    if (Read32(chain + 4) == 0) {
        LogText(ctx, 0x41826, Device(ctx), 0x2356b8);
    } else {
        for (uint32_t k = 0; S32(k) < S32(Read32(chain + 4)); ++k) {
            const uint32_t element = Read32(Read32(chain) + 4 * k);
            // Only the first element gets a remark, chosen by whether it has the kept flag; the
            // others get the empty text, as the format needs an argument in any case.
            const uint32_t suffix = k != 0 ? kEmptyText : (Read32(element + kFlags) & kKept) != 0 ? 0x235720 : 0x235710;
            const uint32_t name = FullName(ctx, 0x41880, element);
            CallCdecl(ctx, 0x4189a, output_device_logf, Device(ctx), 0x235700u, name, suffix);
            YieldCheck(ctx);
        }
    }
    LogText(ctx, 0x418c0, Device(ctx), kEmptyText);
    // Outside the if, so the array is destroyed whether or not a chain was printed.
    CallThiscall(ctx, 0x418cb, dyn_array_destroy_elem4_d_38430, chain);
}

void Dependencies(GuestContext* ctx) {
    EmptyArray(ctx, kArrayA);  // the allowed packages
    EmptyArray(ctx, kArrayB);  // the objects seen
    SetL(ctx, kPackageSlot, 0);
    CallCdecl(ctx, 0x41984, parse_package_value, L(ctx, kTextPtr), 0x235624u, Local(ctx, kPackageSlot), 0u);
    // Returns without destroying the arrays; nothing has been added to them yet, so they hold no
    // storage.
    if (ctx->eax == 0) return;
    // Builds sixteen numbered keys, 0 to 15, and looks for each in the command text. A key that is
    // absent does not end the loop, so the numbers may have gaps.
    for (uint32_t k = 0; k < 16; ++k) {
        CallCdecl(ctx, 0x419a6, wcs_format_1024, Local(ctx, kBuffer), 0x23560cu, k);
        CallCdecl(ctx, 0x419b8, parse_name_value, L(ctx, kTextPtr), Local(ctx, kBuffer), Local(ctx, kNameSlot));
        if (ctx->eax != 0) {
            // The name is turned into a package, made if it does not exist, and put in a frame
            // slot because the append takes the item's address.
            CallCdecl(ctx, 0x419d1, package_find_or_create, 0u, NameText(L(ctx, kNameSlot)));
            SetL(ctx, kItem, ctx->eax);
            CallThiscall(ctx, 0x419e2, dyn_array_add_item_4, Local(ctx, kArrayA), Local(ctx, kItem));
        }
        YieldCheck(ctx);
    }
    // Read after the numbered keys, which leave the text pointer alone. The result is saved since
    // the calls below overwrite eax.
    SetL(ctx, kWordFlag, Word(ctx, 0x2355fc, 0x419f4) ? 1 : 0);
    CallThiscall(ctx, 0x41a0a, object_path_name, L(ctx, kPackageSlot), 0u, 0u);
    CallCdecl(ctx, 0x41a19, output_device_logf, Device(ctx), 0x2355d4u, ctx->eax);
    for (uint32_t x = WalkFirst(ctx, 0x41a20); x != 0; x = WalkNext(ctx, 0x41a6a)) {
        // Takes objects directly inside the package; one whose outer is some other object in the
        // package does not pass.
        if (Read32(x + kOuter) != L(ctx, kPackageSlot)) continue;
        // The constructor does the check and writes to the device. Array B is shared by the whole
        // walk, so objects met while checking one object are known when the next is checked.
        CallThiscall(ctx, 0x41a5c, outer_check_archive_construct, Local(ctx, kArchive), Device(ctx),
                     L(ctx, kPackageSlot), x, Local(ctx, kArrayA), Local(ctx, kArrayB), L(ctx, kWordFlag));
    }
    CallThiscall(ctx, 0x41a78, dyn_array_destroy_elem4_d_38430, Local(ctx, kArrayB));
    CallThiscall(ctx, 0x41a80, dyn_array_destroy_elem4_d_38430, Local(ctx, kArrayA));
}

// The memory listing. Entries: 1 (0x41b33) after the package filter; in the output stage
// (esi = the record index, edi = the record) 2 (0x41d70) the loop test, 3 (0x41d7c) the
// detail-word test, 4 (0x41d80) the slot-12 query without the detail word, 5 (0x41d8c)
// that query's call (ecx = the object); 6 (0x41e20) the class records, found not empty;
// 7 (0x41e40) the class header's pushes, 8 (0x41e54) its last pushes (the four texts
// pushed); 9 (0x41e6c) the class loop body (esi = the index); 10 (0x41e94) the device
// load of a class line (its other six arguments pushed, esi = the index).
void MemoryListing(GuestContext* ctx, int entry) {
    // Read before the switch, so that the stages entered from outside have it too.
    const uint32_t log = Read32(kLogDevice);
    // Entries past the first jump into the output stage and rely on the frame for both arrays, the
    // totals and the detail flag, and on esi and edi where named above.
    switch (entry) {
        case 1: goto container_filter;
        case 2: goto record_loop_test;
        case 3: goto detail_test;
        case 4: goto query_without_detail;
        case 5: goto query_call;
        case 6: goto class_records;
        case 7: goto class_header;
        case 8: goto class_header_last;
        case 9: goto class_loop_body;
        case 10: goto class_line_device;
        default: break;
    }
    LogText(ctx, 0x41a9a, Device(ctx), 0x2355b4);
    LogText(ctx, 0x41aa5, Device(ctx), kEmptyText);
    EmptyArray(ctx, kArrayA);
    EmptyArray(ctx, kArrayB);
    SetL(ctx, kClassSlot, 0);
    SetL(ctx, kPackageSlot, 0);
    SetL(ctx, kContainerSlot, 0);
    // The results of these parses are not tested. A filter that is absent leaves its slot at the 0
    // written above, and 0 means that the filter is not applied.
    CallCdecl(ctx, 0x41b0e, parse_class_value, L(ctx, kTextPtr), 0x2357c8u, Local(ctx, kClassSlot), 0xFFFFFFFFu);
    CallCdecl(ctx, 0x41b2e, parse_package_value, L(ctx, kTextPtr), 0x235624u, Local(ctx, kPackageSlot), 0u);
container_filter:  // 0x41b33
    CallCdecl(ctx, 0x41b4a, parse_package_value, L(ctx, kTextPtr), 0x2355a4u, Local(ctx, kContainerSlot), 0u);
    // At least one filter is required. Otherwise a message goes to the log and the arrays, still
    // empty, go straight to their destroy calls.
    if (L(ctx, kClassSlot) == 0 && L(ctx, kPackageSlot) == 0 && L(ctx, kContainerSlot) == 0) {
        CallCdecl(ctx, 0x41b73, output_device_logf_event, log, kDefaultEvent, 0x235508u);
        goto destroy;
    }
    SetL(ctx, kCount, 0);
    SetL(ctx, kUsed, 0);
    SetL(ctx, kAllocated, 0);
    SetL(ctx, kFlagged, 0);
    // Filters are combined: an object must pass every one that was given. The class filter also
    // takes subclasses, the package filter wants the package as the direct outer, and the
    // container filter asks object_is_in.
    for (uint32_t x = WalkFirst(ctx, 0x41b90); x != 0; x = WalkNext(ctx, 0x41cc8)) {
        if (L(ctx, kClassSlot) != 0) {
            CallThiscall(ctx, 0x41bb8, class_is_a, x, L(ctx, kClassSlot));
            if (ctx->eax == 0) continue;
        }
        if (L(ctx, kPackageSlot) != 0 && Read32(x + kOuter) != L(ctx, kPackageSlot)) continue;
        if (L(ctx, kContainerSlot) != 0) {
            CallThiscall(ctx, 0x41bdc, object_is_in, x, L(ctx, kContainerSlot));
            if (ctx->eax == 0) continue;
        }
        // Constructing the archive measures the object; its words at 48 and 52 are the used and
        // allocated byte counts.
        CallThiscall(ctx, 0x41bef, archive_count_mem_construct, Local(ctx, kArchive), x);
        const uint32_t used = Read32(Local(ctx, kArchive) + 48), allocated = Read32(Local(ctx, kArchive) + 52);
        const uint32_t cls = Read32(x + kClass), records = Local(ctx, kArrayB);
        uint32_t record = 0;
        // Linear search for this class's totals record. Records are 16 bytes: the class, the
        // object count, the used bytes and the allocated bytes.
        for (uint32_t k = 0; S32(k) < S32(Read32(records + 4)); ++k) {
            if (Read32(Read32(records) + 16 * k) == cls) {
                record = Read32(records) + 16 * k;
                break;
            }
            YieldCheck(ctx);
        }
        if (record == 0) {
            const uint32_t item = Local(ctx, kTotalsItem);
            Write32(item, cls);
            Write32(item + 4, 0);
            Write32(item + 8, 0);
            Write32(item + 12, 0);
            CallThiscall(ctx, 0x41c50, dyn_array_append_elem16, records, item);
            // The append returns the new index. The address is worked out from the array's data
            // pointer read again, since growing the array may have moved its storage.
            record = Read32(records) + 16 * ctx->eax;
        }
        SetL(ctx, kItem, record);
        // Adds a 12-byte record to array A and gives its address in eax, filled at once with the
        // object and its two sizes before another call overwrites the register.
        CallCdecl(ctx, 0x41c65, dyn_array_append_slot_elem12, Local(ctx, kArrayA));
        Write32(ctx->eax, x);
        Write32(ctx->eax + 4, used);
        Write32(ctx->eax + 8, allocated);
        // Adds this object to its class's record from the same archive, so it must run before the
        // next object's archive is built over it.
        CallThiscall(ctx, 0x41c80, class_totals_add, L(ctx, kItem), Local(ctx, kArchive));
        SetL(ctx, kCount, L(ctx, kCount) + 1);
        SetL(ctx, kUsed, L(ctx, kUsed) + used);
        SetL(ctx, kAllocated, L(ctx, kAllocated) + allocated);
    }
    // With no object found, the whole listing is skipped, including the search for the detail
    // word.
    if (Read32(Local(ctx, kArrayA) + 4) != 0) {
        // Sorts the 12-byte records in place by the guest's comparison routine; the second
        // argument is the array's count word.
        CallCdecl(ctx, 0x41cf0, mem_sort, L(ctx, kArrayA), L(ctx, kArrayA - 4), 12u, 0x378b0u);
        CallCdecl(ctx, 0x41d05, output_device_logf_event, log, kDefaultEvent, kSeparator);
        CallCdecl(ctx, 0x41d4f, output_device_logf_event, log, kDefaultEvent, 0x2354bcu, 0x232c80u, 0x2354dcu, 0x2354f0u);
        SetL(ctx, kWordFlag, Word(ctx, 0x2354ac, 0x41d62) ? 1 : 0);
        // The index lives in esi and the record in edi, not in C++ locals, because several entries
        // start inside this loop with those registers set.
        ctx->esi = 0;
    record_loop_test:  // 0x41d70
        while (S32(ctx->esi) < S32(Read32(Local(ctx, kArrayA) + 4))) {
            ctx->edi = L(ctx, kArrayA) + 12 * ctx->esi;
        detail_test:  // 0x41d7c
            // With the detail word every object gets a line. Without it, objects whose slot-12
            // query answers non-zero are left out of the lines and merely counted.
            if (L(ctx, kWordFlag) != 0) goto write_record;
        query_without_detail:  // 0x41d80
            ctx->ecx = Read32(ctx->edi);
            ctx->eax = Read32(ctx->ecx);
        query_call:  // 0x41d8c
            // Calls through the table in eax, at byte 48 for slot 12. An entry here therefore
            // needs eax holding the object's table as well as ecx holding the object.
            Call(ctx, 0x41d8f, Read32(ctx->eax + 4 * kSlotSaveQuery));
            if (ctx->eax != 0) goto count_flagged;
        // The braces keep these declarations inside their own block, so that gotos to later labels
        // do not jump past an initialisation.
        write_record: {
            const uint32_t o = Read32(ctx->edi);
            // Asked again to choose the marker, because with the detail word the first query was
            // skipped.
            CallThiscall(ctx, 0x41d9b, VirtualTarget(o, kSlotSaveQuery), o);
            const uint32_t marker = ctx->eax != 0 ? 0x2354a8 : kSeparator;
            // The record's two words are pushed before the full name is made.
            const uint32_t used = Read32(ctx->edi + 4), allocated = Read32(ctx->edi + 8);
            const uint32_t name = FullName(ctx, 0x41db3, o);
            CallCdecl(ctx, 0x41dd2, output_device_logf_event, log, kDefaultEvent, 0x235480u, name, used, allocated,
                      marker);
        }
        // Reached by both paths, so the flagged total is the same with and without the detail
        // word.
        count_flagged: {
            const uint32_t o = Read32(ctx->edi);
            CallThiscall(ctx, 0x41de4, VirtualTarget(o, kSlotSaveQuery), o);
            if (ctx->eax != 0) SetL(ctx, kFlagged, L(ctx, kFlagged) + 1);
        }
            ++ctx->esi;
            YieldCheck(ctx);
        }
        CallCdecl(ctx, 0x41e12, output_device_logf_event, log, kDefaultEvent, kSeparator);
    }
    // No class record means that no object passed the filters; the totals are still printed, as
    // zeros.
    if (Read32(Local(ctx, kArrayB) + 4) == 0) goto totals;
class_records:  // 0x41e20
    CallCdecl(ctx, 0x41e3a, mem_sort, L(ctx, kArrayB), L(ctx, kArrayB - 4), 16u, 0x36270u);
class_header:  // 0x41e40
    // The header's four column texts stay on the stack for the next two pushes. Entry 8 arrives
    // with them in place, and the 24 bytes taken off below are these four plus the format and the
    // device.
    PushArgs(ctx, 0x232920u, 0x23544cu, 0x235458u, 0x23546cu);
class_header_last:  // 0x41e54
    Push(ctx, 0x235424);
    Push(ctx, Read32(kLogDevice));
    Call(ctx, 0x41e62, output_device_logf);
    ctx->esp += 24;
    ctx->esi = 0;
    while (S32(ctx->esi) < S32(Read32(Local(ctx, kArrayB) + 4))) {
    class_loop_body:  // 0x41e6c
        ctx->edi = L(ctx, kArrayB) + 16 * ctx->esi;
        // The sizes are shown in whole units of 1,024 bytes, rounded down: 5,000 gives 4. These
        // six arguments and the device pushed next make the 28 bytes removed after the call.
        PushArgs(ctx, kDefaultEvent, 0x2353fcu, NameText(Read32(Read32(ctx->edi) + kName)), Read32(ctx->edi + 4),
                 Read32(ctx->edi + 8) >> 10, Read32(ctx->edi + 12) >> 10);
    class_line_device:  // 0x41e94
        Push(ctx, Read32(kLogDevice));
        Call(ctx, 0x41e9b, output_device_logf_event);
        ctx->esp += 28;
        ++ctx->esi;
        YieldCheck(ctx);
    }
    CallCdecl(ctx, 0x41ebd, output_device_logf_event, Read32(kLogDevice), kDefaultEvent, kSeparator);
totals:
    // The totals are given twice, on the command's device without an event number and in the log
    // with one.
    TotalsLines(ctx, Device(ctx), false, 0x41ef0);
    TotalsLines(ctx, Read32(kLogDevice), true, 0x41f30);
destroy:
    // Every path ends here, also the one without filters. The two arrays have different element
    // sizes and so different destroy routines.
    CallThiscall(ctx, 0x41f73, dyn_array_destroy_elem12_b, Local(ctx, kArrayA));
    CallThiscall(ctx, 0x41f7e, dyn_array_destroy_elem16, Local(ctx, kArrayB));
}

// For every class, writes its name and then 256 lines, one for each hash chain with its length.
// Empty chains are written too, with 0.
void MemberHashes(GuestContext* ctx) {
    CallCdecl(ctx, 0x41fb6, output_device_logf, Device(ctx), 0x23535cu);
    // Started with its own begin routine but moved on by WalkNext, as both use the same iterator
    // slot.
    CallThiscall(ctx, 0x41fc1, object1160_iterator_begin, Local(ctx, kIterator));
    for (uint32_t c = config::ObjectWalkCurrent(Local(ctx, kIterator)); c != 0; c = WalkNext(ctx, 0x42080)) {
        CallCdecl(ctx, 0x42008, output_device_logf, Device(ctx), 0x235354u, NameText(Read32(c + kName)));
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t n = 0;
            for (uint32_t m = Read32(c + kMemberHash + 4 * b); m != 0; m = Read32(m + kMemberNext)) {
                ++n;
                YieldCheck(ctx);
            }
            CallCdecl(ctx, 0x42050, output_device_logf, Device(ctx), 0x235340u, b, n);
            YieldCheck(ctx);
        }
    }
}

void PackageLoaders(GuestContext* ctx) {
    CallCdecl(ctx, 0x420a6, output_device_logf, Device(ctx), 0x23531cu);
    // Index and loader are kept in esi and edi. The loader count is read again at each step, as
    // the calls in the body could change the list.
    for (ctx->esi = 0; S32(ctx->esi) < S32(Read32(kLoaderCount)); ++ctx->esi) {
        CallCdecl(ctx, 0x420bb, cast_checked_object1260, Read32(Read32(kLoaders) + 4 * ctx->esi));
        ctx->edi = ctx->eax;
        uint32_t name_bytes = 0;
        for (uint32_t k = 0; S32(k) < S32(Read32(ctx->edi + kLoaderNameCount)); ++k) {
            const uint32_t name = Read32(Read32(ctx->edi + kLoaderNames) + 4 * k);
            // Entries with name index 0 are skipped and add nothing to the byte total. Any other
            // name counts two bytes for each character plus 14, so a five-letter name adds 24.
            if (name != 0) {
                CallCdecl(ctx, 0x420e0, wcs_length, NameText(name));
                name_bytes += 2 * ctx->eax + 14;
            }
            YieldCheck(ctx);
        }
        const uint32_t file = Read32(ctx->edi + kLoaderFileCount) != 0 ? Read32(ctx->edi + kLoaderFile) : kEmptyText;
        // The table sizes on the line are worked out from the counts, at 4 bytes a name, 28 an
        // import and 36 an export, then cut to whole units of 1,024: 1,000 imports give 27.
        const uint32_t names = Read32(ctx->edi + kLoaderNameCount), imports = Read32(ctx->edi + kLoaderImports),
                       exports = Read32(ctx->edi + kLoaderExports);
        const uint32_t package_name = FullName(ctx, 0x42110, Read32(ctx->edi + kLoaderPackage));
        // The descriptions of this listing disagree on its first two arguments; this takes
        // the one that gives the line in full: the file text, then the package's full name.
        CallCdecl(ctx, 0x4216b, output_device_logf, Device(ctx), 0x235280u, file, package_name, names, (names * 4) >> 10,
                  static_cast<uint32_t>(S32(name_bytes) / 1024), imports, (imports * 28) >> 10, exports,
                  (exports * 36) >> 10, Read32(ctx->edi + kLoaderGenerations), Read32(ctx->edi + kLoaderLazy));
        YieldCheck(ctx);
    }
}

// The object word's sub-commands: eax = 1 when one was recognised.
void ObjectSubCommands(GuestContext* ctx) {
    // Words are tried in this order and the first match runs. A word that fails is followed by a
    // test of the next one against the same text.
    if (Word(ctx, 0x2358c4, 0x414f8)) {
        CollectGarbage(ctx);
    } else if (Word(ctx, 0x2358b8, 0x41550)) {
        SetEveryMark(ctx, true, 0x235898, 0x41560);
    } else if (Word(ctx, 0x235888, 0x41598)) {
        SetEveryMark(ctx, false, 0x235864, 0x415a0);
    } else if (Word(ctx, 0x235854, 0x415d8)) {
        ToggleMark(ctx);
    } else if (Word(ctx, 0x235808, 0x41670)) {
        ListUnmarked(ctx);
    } else if (Word(ctx, 0x2357d8, 0x4170a)) {
        References(ctx, 0);
    } else if (Word(ctx, 0x235664, 0x41930)) {
        CallCdecl(ctx, 0x41945, name_hash_log_stats, Device(ctx));
    } else if (Word(ctx, 0x235654, 0x41946)) {
        CallCdecl(ctx, 0x41952, class_get_object40);
        CallCdecl(ctx, 0x4195c, class_tree_log, ctx->eax, Device(ctx), 0u);
    } else if (Word(ctx, 0x235638, 0x41966)) {
        Dependencies(ctx);
    } else if (Word(ctx, 0x2355c8, 0x41a8c)) {
        MemoryListing(ctx, 0);
    } else if (Word(ctx, 0x23537c, 0x41fa8)) {
        MemberHashes(ctx);
    } else if (Word(ctx, 0x235330, 0x42096)) {
        PackageLoaders(ctx);
    } else {
        // The 0 goes back to the command's caller unchanged, so an unknown second word counts as
        // not handled even though the first was recognised.
        ctx->eax = 0;
        return;
    }
    // Set after the command because the handlers leave their own results in eax.
    ctx->eax = 1;
}

// The routine's epilogue from the outer guard (esp at its record), eax kept.
void Epilogue(GuestContext* ctx) {
    // Undoes the entry sequence in reverse: the guard, then edi, esi and ebx, then the locals. If
    // esp is not at the guard's record here, the wrong words are restored into the registers.
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx);
}

// Entries of the body: 0 the start; those inside a command run the rest of that command,
// then the routine's end, as the guest's code does.
enum CommandEntry {
    // Order matters from kMemoryAfterPackage to kClassLineDevice: their distance from the first is
    // turned into MemoryListing's entry numbers 1 to 10. For example, kClassRecords is five places
    // on and gives 6.
    kStart, kClassFound, kMissingProperty, kTestOfB, kReferencesStart, kReferencesAfterBlank, kReferencesStep4Log,
    kClassTreeStart, kClassTreeAfter, kMemoryAfterPackage, kRecordLoopTest, kDetailTest, kQueryWithoutDetail,
    kQueryCall, kClassRecords, kClassHeader, kClassHeaderLast, kClassLoopBody, kClassLineDevice, kEpilogue
};

// The start builds the frame and the guard. Every other entry assumes that ebp already points to
// such a frame, runs its part and goes to the shared epilogue.
void exec_command_body(GuestContext* ctx, CommandEntry entry) {
    switch (entry) {
        case kStart: break;
        case kClassFound: PropertyClassForm(ctx, 1); ctx->eax = 1; return Epilogue(ctx);
        case kMissingProperty:
        case kTestOfB:
            PropertyObjectForm(ctx, entry == kMissingProperty ? 1 : 2);
            // These two entries begin under the inner guard, so it must be taken off before the
            // outer one, as PropertyFamily does on the normal path.
            ctx->esp = ctx->ebp - kInnerGuardTop;
            HostGuardLeave(ctx);
            ctx->eax = 1;
            return Epilogue(ctx);
        case kReferencesStart: References(ctx, 0); ctx->eax = 1; return Epilogue(ctx);
        case kReferencesAfterBlank: References(ctx, 1); ctx->eax = 1; return Epilogue(ctx);
        case kReferencesStep4Log: References(ctx, 2); ctx->eax = 1; return Epilogue(ctx);
        case kClassTreeStart:
            CallCdecl(ctx, 0x41952, class_get_object40);
            CallCdecl(ctx, 0x4195c, class_tree_log, ctx->eax, Device(ctx), 0u);
            ctx->eax = 1;
            return Epilogue(ctx);
        // This is the place just after the class tree call returns, so its three arguments are
        // still on the stack and must be removed before the epilogue.
        case kClassTreeAfter: ctx->esp += 12; ctx->eax = 1; return Epilogue(ctx);
        case kEpilogue: return Epilogue(ctx);
        default:
            // The remaining entries all belong to the memory listing and map to its entry numbers
            // by position in the enum.
            MemoryListing(ctx, entry - kMemoryAfterPackage + 1);
            ctx->eax = 1;
            return Epilogue(ctx);
    }
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    // Locals first, then the three registers, then the guard: kOuterGuardTop and all frame offsets
    // depend on this order and these sizes.
    ctx->esp -= kLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    HostGuardEnter(ctx, 0x235230);
    // The parsers move a copy in the frame, and the argument itself keeps pointing at the start of
    // the command.
    SetL(ctx, kTextPtr, Read32(ctx->ebp + kText));
    ctx->eax = 1;
    if (Word(ctx, 0x235b88, 0x40d6a)) {
        const uint32_t allocator = Read32(kAllocator);
        CallThiscall(ctx, 0x40d7a, VirtualTarget(allocator, 3), allocator);
    } else if (Word(ctx, 0x235b70, 0x40d90)) {
        // Writes to the log the index of every slot, out of 4,096, that still holds the default
        // routine, which are the free ones.
        for (uint32_t i = 0; i < kNativeSlots; ++i) {
            if (Read32(kNativeTable + 4 * i) == kDefaultNative)
                CallCdecl(ctx, 0x40dc0, output_device_logf, Read32(kLogDevice), 0x235b34u, i);
            YieldCheck(ctx);
        }
    } else if (Word(ctx, 0x235b20, 0x40de0)) {
        ConfigurationValue(ctx);
    } else if (Word(ctx, 0x235b10, 0x40eb0)) {
        PropertyFamily(ctx, 1, 1);
    } else if (Word(ctx, 0x235b08, 0x40ec4)) {
        PropertyFamily(ctx, 0, 0);
    } else if (Word(ctx, 0x235b00, 0x40ed8)) {
        PropertyFamily(ctx, 0, 1);
    } else if (Word(ctx, 0x2358d4, 0x414b0)) {
        ObjectSubCommands(ctx);
        // Returns directly, without the shared eax = 1 below, so that the sub-command's own 0 or 1
        // reaches the caller.
        return Epilogue(ctx);
    } else if (Word(ctx, 0x235270, 0x414c4)) {
        CallCdecl(ctx, 0x414e2, output_device_logf, Read32(kLogDevice), 0x235258u, Read32(kImageWordA),
                  Read32(kImageWordB));
    } else {
        // No first word matched; the 0 lets the caller try the text elsewhere.
        ctx->eax = 0;
        return Epilogue(ctx);
    }
    // Set again because the handlers have overwritten eax. A command that only warned therefore
    // still answers 1.
    ctx->eax = 1;
    Epilogue(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (command text, output device): eax = 1 when the first word (and, after the object
// word, the second) named a command, which then ran; 0 otherwise. Warnings go to the
// device as event 768 and never end a recognised command with 0.
GUEST_FUNCTION(0x40d20, object_exec_command) { guest::exec_command_body(ctx, guest::kStart); }
// Each of these gives a guest address inside the routine its own way in. They expect the frame,
// and where named the registers and pushed arguments, of a command already under way.
GUEST_ENTRY(0x41024, object_exec_command_41024) { guest::exec_command_body(ctx, guest::kClassFound); }
GUEST_ENTRY(0x412a5, object_exec_command_412a5) { guest::exec_command_body(ctx, guest::kMissingProperty); }
GUEST_ENTRY(0x4132c, object_exec_command_4132c) { guest::exec_command_body(ctx, guest::kTestOfB); }
GUEST_ENTRY(0x41710, object_exec_command_41710) { guest::exec_command_body(ctx, guest::kReferencesStart); }
GUEST_ENTRY(0x41760, object_exec_command_41760) { guest::exec_command_body(ctx, guest::kReferencesAfterBlank); }
GUEST_ENTRY(0x417fc, object_exec_command_417fc) { guest::exec_command_body(ctx, guest::kReferencesStep4Log); }
GUEST_ENTRY(0x4194c, object_exec_command_4194c) { guest::exec_command_body(ctx, guest::kClassTreeStart); }
GUEST_ENTRY(0x4195c, object_exec_command_4195c) { guest::exec_command_body(ctx, guest::kClassTreeAfter); }
GUEST_ENTRY(0x41b33, object_exec_command_41b33) { guest::exec_command_body(ctx, guest::kMemoryAfterPackage); }
GUEST_ENTRY(0x41d70, object_exec_command_41d70) { guest::exec_command_body(ctx, guest::kRecordLoopTest); }
GUEST_ENTRY(0x41d7c, object_exec_command_41d7c) { guest::exec_command_body(ctx, guest::kDetailTest); }
GUEST_ENTRY(0x41d80, object_exec_command_41d80) { guest::exec_command_body(ctx, guest::kQueryWithoutDetail); }
GUEST_ENTRY(0x41d8c, object_exec_command_41d8c) { guest::exec_command_body(ctx, guest::kQueryCall); }
GUEST_ENTRY(0x41e20, object_exec_command_41e20) { guest::exec_command_body(ctx, guest::kClassRecords); }
GUEST_ENTRY(0x41e40, object_exec_command_41e40) { guest::exec_command_body(ctx, guest::kClassHeader); }
GUEST_ENTRY(0x41e54, object_exec_command_41e54) { guest::exec_command_body(ctx, guest::kClassHeaderLast); }
GUEST_ENTRY(0x41e6c, object_exec_command_41e6c) { guest::exec_command_body(ctx, guest::kClassLoopBody); }
GUEST_ENTRY(0x41e94, object_exec_command_41e94) { guest::exec_command_body(ctx, guest::kClassLineDevice); }
// The shared end of the routine. It keeps eax, so whoever jumps here has already chosen the
// result.
GUEST_ENTRY(0x42180, object_exec_command_42180) { guest::exec_command_body(ctx, guest::kEpilogue); }
// Entries inside instructions; only their places are known.
GUEST_UNTRANSLATED_ENTRY(0x40e2f, object_exec_command_40e2f);
GUEST_UNTRANSLATED_ENTRY(0x40f19, object_exec_command_40f19);
GUEST_UNTRANSLATED_ENTRY(0x411d3, object_exec_command_411d3);
GUEST_UNTRANSLATED_ENTRY(0x41241, object_exec_command_41241);
GUEST_UNTRANSLATED_ENTRY(0x413dc, object_exec_command_413dc);
GUEST_UNTRANSLATED_ENTRY(0x417f8, object_exec_command_417f8);
GUEST_UNTRANSLATED_ENTRY(0x41d34, object_exec_command_41d34);
GUEST_UNTRANSLATED_ENTRY(0x41e24, object_exec_command_41e24);
GUEST_UNTRANSLATED_ENTRY(0x41e44, object_exec_command_41e44);
GUEST_UNTRANSLATED_ENTRY(0x41e48, object_exec_command_41e48);
GUEST_UNTRANSLATED_ENTRY(0x41e4c, object_exec_command_41e4c);
GUEST_UNTRANSLATED_ENTRY(0x41e50, object_exec_command_41e50);
GUEST_UNTRANSLATED_ENTRY(0x41e74, object_exec_command_41e74);
GUEST_UNTRANSLATED_ENTRY(0x41ff9, object_exec_command_41ff9);
GUEST_UNTRANSLATED_ENTRY(0x420ee, object_exec_command_420ee);
// The catch routines of the inner guard (the object form) and of the routine's own.
GUEST_RETHROW_FUNCLET(0x41485, object_exec_command_rethrow_funclet_41485, -0x18, -0x14, eax, ecx);
// Carries the same text address, 0x2358dc, that PropertyFamily gives to the inner guard; the two
// should be changed together.
GUEST_UNWIND_FUNCLET(0x41499, object_exec_command_unwind_funclet_41499, 0x2358dc);
GUEST_RETHROW_FUNCLET(0x421bc, object_exec_command_rethrow_funclet, -0x18, -0x14, eax, ecx);
// Pairs with the outer guard in the same way, through the text address 0x235230.
GUEST_UNWIND_FUNCLET(0x421d0, object_exec_command_unwind_funclet, 0x235230);
