// Natives of the controlled-actor source file that reach outside the actor: the level
// owner's travel URL (an option set and saved, the map read), a URL option read back from
// the configuration, a class's configuration reloaded, commands handed to an actor's
// command object; the registry records of a class by index and the prefix cycle through
// the object204 records; the file-name cycle through the search folders; an actor's
// property text saved to a file; and the folder index's enumeration and copy.
//
// The image gives no frame handlers for these guarded routines: they run under the kit's
// host guard (the natives with their script location), and the catch funclets whose
// slots are not known, which nothing reaches, stop the program naming their address.
// Calls push return addresses chosen inside each routine's own range, in the order of
// its calls.
#include "guest/engine/controlled_actors/controlled_actor_natives.h"
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/containers/string_map_common.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x121b0, wide_string_array_remove);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x13640, wcs_append);
GUEST_EXTERN(0x13650, wcs_compare);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x136e0, wcs_compare_nocase_n);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x239f0, wide_string_concat_text);
GUEST_EXTERN(0x23a80, wide_string_concat);
GUEST_EXTERN(0x23ad0, wide_string_right);
GUEST_EXTERN(0x26830, wide_string_left);
GUEST_EXTERN(0x26880, wide_string_mid);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x38ae0, map_rehash_b);
GUEST_EXTERN(0x3b950, object_find_checked);
GUEST_EXTERN(0x3d960, string_record60_array_destroy);
GUEST_EXTERN(0x3e030, object_reset_config);
GUEST_EXTERN(0x3f160, object_catalogue_find);
GUEST_EXTERN(0x4b0d0, system_time_get);
GUEST_EXTERN(0x78500, object_write_properties_to_device);
GUEST_EXTERN(0x924a0, url_destroy);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x953e0, cast_to_object296_a);
GUEST_EXTERN(0x98600, string_map_set);
GUEST_EXTERN(0x997d0, string_map_serialize);
GUEST_EXTERN(0x99950, string_map_pairs_destroy);
GUEST_EXTERN(0x10fd40, url_save_options_to_config);
GUEST_EXTERN(0x10ff00, url_get_option);
GUEST_EXTERN(0x1102b0, url_set_option);
GUEST_EXTERN(0x1103f0, config_text_read_2048);
GUEST_EXTERN(0x110580, url_construct);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0xce730, config_cache_get_string);
GUEST_EXTERN(0xce840, config_cache_get_section);
GUEST_EXTERN(0xce940, config_cache_set_string);
GUEST_EXTERN(0xceb60, config_cache_construct);
GUEST_EXTERN(0xcf6a0, config_cache_destroy);

namespace guest {
void cast_to_object220_logged(GuestContext* ctx);
void actor_save_chain_properties(GuestContext* ctx);
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kObject220{0x448b34, 0x9b7c0, 0x94980, 0, kGamePackage};
constexpr ClassRef kObject204{0x448fc0, 0x10bf70, 0x10a600, 0, kGamePackage};

constexpr uint32_t kEmptyText = 0x2298a8;
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194, kFileErrorDevice = 0x296198;
constexpr uint32_t kFileManagerGlobal = 0x2961a4, kNameArray = 0x381030, kFileNameSource = 0x297edc;
constexpr uint32_t kStringBytes = 12, kRecordBytes = 60, kPairBytes = 28, kCacheBytes = 48;
// The chars a buffer of the game's frames holds (the terminator included), and what
// wcs_format_1024 may write: a text formatted from the player's configuration goes into
// room for the formatter's 1,024 characters and is used only when it fits the 256.
constexpr uint32_t kPathChars = 256, kFormatChars = 1024;

// Actors, levels and the level owner.
constexpr uint32_t kActorLevel = 508, kLevelOwner = 56, kLevelText = 88, kOwnerUrl = 112, kOwnerMap = 140;
constexpr uint32_t kCommandObject = 2480, kCommandInterface = 44, kReloadedObject = 88;
constexpr uint32_t kChainNext = 532, kGroupRecord = 1720, kGroupName = 1080, kStampLow = 3420, kStampHigh = 3424;
// The URL options' section, file and key separator.
constexpr uint32_t kUrlSection = 0x24a47c, kUrlFile = 0x232698, kOptionSeparator = 0x23485c;

// The path object: its folder and suffix texts and its search paths.
constexpr uint32_t kPathObject = 0x2c2f10;
constexpr uint32_t kFolderText = 60, kSuffixText = 72, kSearchPaths = 84, kSearchPathCount = 88;
uint32_t SearchPathCount() { return Read32(Read32(kPathObject) + kSearchPathCount); }
uint32_t SearchPath(uint32_t i) { return Read32(Read32(kPathObject) + kSearchPaths) + kStringBytes * i; }

// Registry records: the object name and the description.
constexpr uint32_t kRecordName = 0, kRecordDescription = 36;

// Slots of the file manager and of an archive.
constexpr uint32_t kSlotWriter = 1, kSlotCopy = 5, kSlotListFiles = 10, kSlotFileName = 18, kArchiveLoading = 16;

bool StringEmpty(uint32_t string) { return Read32(string + 4) == 0 || Read16(Read32(string)) == 0; }
void DestroyString(GuestContext* ctx, uint32_t string, uint32_t at) {
    CallThiscall(ctx, at, wide_string_destroy, string);
}
void AssignEmpty(GuestContext* ctx, uint32_t string, uint32_t at) {
    CallThiscall(ctx, at, wide_string_assign_text, string, kEmptyText);
}
// The text of name index n: +12 of element n of the name array.
uint32_t NameText(uint32_t name_index) { return Read32(Read32(kNameArray) + 4 * name_index) + 12; }

// A list of counted strings: every string removed, the storage freed through the
// allocator's slot 2, the record cleared.
void DestroyStringList(GuestContext* ctx, uint32_t list, uint32_t remove_at, uint32_t free_at) {
    CallThiscall(ctx, remove_at, wide_string_array_remove, list, 0u, Read32(list + 4));
    if (Read32(list) != 0) FreeMapBlock(ctx, free_at, Read32(list));
    Write32(list, 0);
    Write32(list + 4, 0);
    Write32(list + 8, 0);
}

// The capture device: a device whose log operation (vtable 0x229c94) collects what is
// written to it in its counted string at +4, which starts empty.
constexpr uint32_t kCaptureVtable = 0x229c94, kCaptureText = 4, kCaptureBytes = 16;
void CaptureBuild(uint32_t device) {
    Write32(device, kCaptureVtable);
    for (uint32_t w = kCaptureText; w < kCaptureBytes; w += 4) Write32(device + w, 0);
}
// The command interface of the command object runs the text with the device as its
// output (slot 0).
void RunCommand(GuestContext* ctx, uint32_t command_object, uint32_t text, uint32_t device, uint32_t at) {
    CaptureBuild(device);
    const uint32_t face = command_object + kCommandInterface;
    CallThiscall(ctx, at, VirtualTarget(face, 0), face, text, device);
}

// The index file name, formatted from the path object's folder text: true when it fits.
constexpr uint32_t kIndexNameFormat = 0x24fc9c, kIndexSection = 0x24fc90;
bool FormatIndexFileName(GuestContext* ctx, uint32_t buffer, uint32_t at) {
    CallCdecl(ctx, at, wcs_format_1024, buffer, kIndexNameFormat, MapStringText(Read32(kPathObject) + kFolderText));
    return ctx->eax < kPathChars;
}

// While the string holds the separator, it becomes its part from one character after the
// start of the first occurrence (its middle from there, to the end), made in `piece`. The
// calls return at at, at + 0xe, at + 0x1c and at + 0x2a. An empty separator, which every
// text holds, strips nothing: the loop would not end.
void StripThrough(GuestContext* ctx, uint32_t string, uint32_t separator, uint32_t piece, uint32_t at) {
    if (Read16(separator) == 0) return;
    for (;;) {
        const uint32_t text = MapStringText(string);
        CallCdecl(ctx, at, wcs_find_substring, text, separator);
        if (ctx->eax == 0) break;
        CallThiscall(ctx, at + 0xe, wide_string_mid, string, piece, (ctx->eax - text) / 2 + 1, 0x7fffffffu);
        CallThiscall(ctx, at + 0x1c, wide_string_assign, string, piece);
        DestroyString(ctx, piece, at + 0x2a);
        YieldCheck(ctx);
    }
}

// The level owner's URL, through the logged cast; 0 when the actor has no level or the
// level no owner (the cast reports the missing owner).
uint32_t OwnerUrl(GuestContext* ctx, uint32_t actor, uint32_t at) {
    const uint32_t level = Read32(actor + kActorLevel);
    if (level == 0) return 0;
    CallCdecl(ctx, at, cast_to_object220_logged, Read32(level + kLevelOwner));
    return ctx->eax != 0 ? ctx->eax + kOwnerUrl : 0;
}

// The registry records of the class named by the text: the class found among the
// metaclass's objects (any outer), then the records of classes registered under its
// metaclass path, in registry order, appended to the list; esi = the class. Returns at
// at, at + 0xb, at + 0x1d, at + 0x2c, at + 0x37 and at + 0x48.
void ListClassRecords(GuestContext* ctx, uint32_t class_text, uint32_t list, uint32_t at) {
    ClassGetInline(ctx, kMetaclass, at, at + 0xb);
    CallCdecl(ctx, at + 0x1d, object_find_checked, ctx->eax, 0xFFFFFFFFu, class_text, 0u);
    ctx->esi = ctx->eax;
    ClassGetInline(ctx, kMetaclass, at + 0x2c, at + 0x37);
    CallCdecl(ctx, at + 0x48, object_catalogue_find, list, ctx->eax, ctx->esi, 0u);
}
bool RecordInList(uint32_t list, uint32_t index) {
    return S32(index) >= 0 && S32(index) < S32(Read32(list + 4));
}
uint32_t RecordAt(uint32_t list, uint32_t index) { return Read32(list) + kRecordBytes * index; }
}  // namespace
}  // namespace guest

// ---- the level owner's URL, configuration and commands ----

// cdecl (object): eax = the object. One that is 0 or whose class chain lacks object220 is
// reported on the error device: its full name (the null text for 0) and the class's name.
GUEST_FUNCTION(0xc7770, cast_to_object220_logged) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    if (ctx->esi != 0) {
        ClassGetInline(ctx, kObject220, 0xc7789, 0xc7794);
        if (ClassChainHolds(ctx, Read32(ctx->esi + 36), ctx->eax)) {
            ctx->eax = ctx->esi;
            ctx->esi = Pop(ctx);
            return Ret(ctx);
        }
    }
    uint32_t object_text = 0x22aab8;
    if (ctx->esi != 0) {
        CallThiscall(ctx, 0xc77d1, object_full_name, ctx->esi, 0u);
        object_text = ctx->eax;
    }
    ClassGetInline(ctx, kObject220, 0xc77f0, 0xc77fb);
    // The report returns to the cast's last seven bytes (the argument pop, eax = esi, the
    // pop of esi and the return) before cast_to_actor3992 at 0xc7820.
    CallCdecl(ctx, 0xc7819, output_device_logf, Read32(kErrorDevice), 0x22aa88u, object_text,
              NameText(Read32(ctx->eax + 32)));
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// Native (key text, value text, save flag): "key", separator, "value" set as an option of
// the level owner's URL; with the flag, the URL's options of that key are saved to the
// configuration. Without a level or a level owner nothing changes. Locals: the key, the
// value, the flag, the key with the separator, the option; ebx = the URL.
GUEST_FUNCTION(0xc7880, actor_owner_url_option_set_native) {
    const Native n = NativeBegin(ctx, 0x24ef6c, 52);
    const uint32_t key = n.locals, value = key + 12, save = key + 24, keyed = key + 28, option = key + 40;
    NativeParam(ctx, n, key, 0xc78b5);
    NativeParam(ctx, n, value, 0xc78cb);
    NativeParam(ctx, n, save, 0xc78e1);
    NativeParamsDone(n);
    ctx->ebx = OwnerUrl(ctx, n.object, 0xc78fd);
    if (ctx->ebx != 0) {
        CallThiscall(ctx, 0xc791b, wide_string_concat_text, key, keyed, kOptionSeparator);
        CallThiscall(ctx, 0xc792e, wide_string_concat, keyed, option, value);
        CallThiscall(ctx, 0xc7944, url_set_option, ctx->ebx, MapStringText(option));
        DestroyString(ctx, option, 0xc7953);
        DestroyString(ctx, keyed, 0xc7962);
        if (Read32(save) != 0)
            CallThiscall(ctx, 0xc7991, url_save_options_to_config, ctx->ebx, kUrlSection, MapStringText(key), kUrlFile);
    }
    DestroyString(ctx, value, 0xc79a6);
    DestroyString(ctx, key, 0xc79b5);
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xc7a21, actor_owner_url_option_set_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc7a35, actor_owner_url_option_set_native_unwind_funclet);

// Native without parameters: the result string becomes the level owner's map string (the
// owner taken without the cast); empty when the actor has no level or the level no owner.
GUEST_FUNCTION(0xc7a60, actor_owner_url_map_get_native) {
    const Native n = NativeBegin(ctx, 0x24efa4, 0);
    NativeParamsDone(n);
    const uint32_t level = Read32(n.object + kActorLevel);
    const uint32_t owner = level != 0 ? Read32(level + kLevelOwner) : 0;
    if (owner != 0) {
        CallThiscall(ctx, 0xc7a92, wide_string_assign, n.result, owner + kOwnerMap);
    } else {
        AssignEmpty(ctx, n.result, 0xc7aa4);
    }
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xc7ab8, actor_owner_url_map_get_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc7acc, actor_owner_url_map_get_native_unwind_funclet);

// Native on an actor3428 without parameters: when its command object (+2480) is an
// object296_a whose +88 holds an object, that object's class's configuration is reloaded.
GUEST_FUNCTION(0xc7c10, actor_config_reload_for_class_native) {
    const Native n = NativeBegin(ctx, 0x24f074, 0);
    NativeParamsDone(n);
    CallCdecl(ctx, 0xc7c3a, cast_to_object296_a, Read32(n.object + kCommandObject));
    if (ctx->eax != 0 && Read32(ctx->eax + kReloadedObject) != 0)
        CallCdecl(ctx, 0xc7c5c, object_reset_config, Read32(Read32(ctx->eax + kReloadedObject) + 36));
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xc7c7b, actor_config_reload_for_class_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc7c8f, actor_config_reload_for_class_native_unwind_funclet);

// Native on an actor3428 (command text): the result string becomes what the command logs
// to a capture device when the actor's command object runs it; empty without a command
// object. Locals: the command, the device.
GUEST_FUNCTION(0xc7cb0, actor_interface_command_capture_native) {
    const Native n = NativeBegin(ctx, 0x24f0b8, 12 + kCaptureBytes);
    const uint32_t command = n.locals, device = command + 12;
    NativeParam(ctx, n, command, 0xc7cd9);
    NativeParamsDone(n);
    AssignEmpty(ctx, n.result, 0xc7cec);
    const uint32_t command_object = Read32(n.object + kCommandObject);
    if (command_object != 0) {
        RunCommand(ctx, command_object, MapStringText(command), device, 0xc7d1d);
        CallThiscall(ctx, 0xc7d2e, wide_string_assign, n.result, device + kCaptureText);
        DestroyString(ctx, device + kCaptureText, 0xc7d3d);
    }
    DestroyString(ctx, command, 0xc7d4c);
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xc7da6, actor_interface_command_capture_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc7dba, actor_interface_command_capture_native_unwind_funclet);

// Native on an actor3428 without parameters: the command formatted from the level's text
// (+88, read as it is, from guest address 88, when the actor has no level) and the text
// the word at 0x297edc points to is run by the command object, its output discarded;
// nothing runs without a command object. Locals: the command, the device.
GUEST_FUNCTION(0xc8fb0, actor_interface_formatted_command_native) {
    const Native n = NativeBegin(ctx, 0x24f29c, 12 + kCaptureBytes);
    const uint32_t command = n.locals, device = command + 12;
    NativeParamsDone(n);
    CallCdecl(ctx, 0xc8fe8, wide_string_printf, command, 0x24f2d8u,
              MapStringText(Read32(n.object + kActorLevel) + kLevelText), Read32(kFileNameSource));
    const uint32_t command_object = Read32(n.object + kCommandObject);
    if (command_object != 0) {
        RunCommand(ctx, command_object, MapStringText(command), device, 0xc901b);
        DestroyString(ctx, device + kCaptureText, 0xc902a);
    }
    DestroyString(ctx, command, 0xc9039);
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xc90c3, actor_interface_formatted_command_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc90d7, actor_interface_formatted_command_native_unwind_funclet);

// Native (key text), its object not used: the result string becomes the value of the
// first option "key" + separator among the URL options saved in the configuration, or
// empty. Locals: the key, a URL, the separator string, the key with it, the value.
GUEST_FUNCTION(0xcae00, config_url_option_get_native) {
    const Native n = NativeBegin(ctx, 0x24f490, 12 + 68 + 36);
    const uint32_t key = n.locals, url = key + 12, separator = url + 68, wanted = separator + 12,
                   value = wanted + 12;
    NativeParam(ctx, n, key, 0xcae2f);
    NativeParamsDone(n);
    CallThiscall(ctx, 0xcae4a, url_construct, url, 0u);
    CallThiscall(ctx, 0xcae61, config_text_read_2048, url, kUrlSection, kUrlFile);
    CallThiscall(ctx, 0xcae74, wide_string_construct_text, separator, kOptionSeparator);
    CallThiscall(ctx, 0xcae86, wide_string_concat, key, wanted, separator);
    CallThiscall(ctx, 0xcae9d, url_get_option, url, MapStringText(wanted), kEmptyText);
    CallThiscall(ctx, 0xcaeac, wide_string_construct_text, value, ctx->eax);
    CallThiscall(ctx, 0xcaebb, wide_string_assign, n.result, value);
    DestroyString(ctx, value, 0xcaeca);
    DestroyString(ctx, wanted, 0xcaed9);
    DestroyString(ctx, separator, 0xcaee8);
    CallThiscall(ctx, 0xcaef7, url_destroy, url);
    DestroyString(ctx, key, 0xcaf06);
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xcaf72, config_url_option_get_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcaf86, config_url_option_get_native_unwind_funclet);

// ---- registry records ----

// Native (class name text, index), its object not used: the result string becomes the
// object name of record `index` among the records of the named class, or empty. An
// unknown class raises the object system's not-found error. Locals: the class name, the
// index, the record list.
GUEST_FUNCTION(0xca980, registry_object_name_get_native) {
    const Native n = NativeBegin(ctx, 0x24f428, 28);
    const uint32_t class_name = n.locals, index = class_name + 12, list = index + 4;
    NativeParam(ctx, n, class_name, 0xca9a9);
    NativeParam(ctx, n, index, 0xca9bf);
    NativeParamsDone(n);
    ListClassRecords(ctx, MapStringText(class_name), list, 0xca9d5);
    if (RecordInList(list, Read32(index))) {
        CallThiscall(ctx, 0xcaa5a, wide_string_assign, n.result, RecordAt(list, Read32(index)) + kRecordName);
    } else {
        AssignEmpty(ctx, n.result, 0xcaa72);
    }
    CallThiscall(ctx, 0xcaa81, string_record60_array_destroy, list);
    DestroyString(ctx, class_name, 0xcaa90);
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xcab01, registry_object_name_get_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcab15, registry_object_name_get_native_unwind_funclet);

// Native (class name text, index, name text by reference, description text by
// reference), its object not used: the name and the description of record `index` among
// the records of the named class (the name assigned first), or both empty. Locals: the
// class name, the index, the name, the description, the record list; ebx = the name's
// target, edi = the description's. Entry 1 (0xcacc8) is the out-of-range branch: esp =
// the locals (under the host guard), ebx and edi the targets.
namespace guest {
namespace {
constexpr uint32_t kDescLocals = 52, kDescClass = 0, kDescIndex = 12, kDescName = 16, kDescText = 28, kDescList = 40;
}  // namespace
static void registry_object_desc_get_native_body(GuestContext* ctx, int entry) {
    Native n{};
    uint32_t record = 0;
    if (entry == 1) {
        n = NativeAt(ctx, kDescLocals, true);
        goto out_of_range;
    }
    n = NativeBegin(ctx, 0x24f458, kDescLocals);
    NativeParam(ctx, n, n.locals + kDescClass, 0xcab69);
    NativeParam(ctx, n, n.locals + kDescIndex, 0xcab7f);
    ctx->ebx = NativeRefParam(ctx, n, n.locals + kDescName, 0xcab9f);
    ctx->edi = NativeRefParam(ctx, n, n.locals + kDescText, 0xcabc3);
    NativeParamsDone(n);
    ListClassRecords(ctx, MapStringText(n.locals + kDescClass), n.locals + kDescList, 0xcabd9);
    if (RecordInList(n.locals + kDescList, Read32(n.locals + kDescIndex))) {
        record = RecordAt(n.locals + kDescList, Read32(n.locals + kDescIndex));
        CallThiscall(ctx, 0xcac6b, wide_string_assign, ctx->ebx, record + kRecordName);
        CallThiscall(ctx, 0xcac8e, wide_string_assign, ctx->edi, record + kRecordDescription);
        goto tail;
    }
out_of_range:  // 0xcacc8
    AssignEmpty(ctx, ctx->ebx, 0xcacd8);
    AssignEmpty(ctx, ctx->edi, 0xcace6);
tail:
    CallThiscall(ctx, 0xcacf5, string_record60_array_destroy, n.locals + kDescList);
    DestroyString(ctx, n.locals + kDescText, 0xcad04);
    DestroyString(ctx, n.locals + kDescName, 0xcad13);
    DestroyString(ctx, n.locals + kDescClass, 0xcad22);
    NativeEnd(ctx, n);
}
}  // namespace guest
GUEST_FUNCTION(0xcab40, registry_object_desc_get_native) { registry_object_desc_get_native_body(ctx, 0); }
GUEST_ENTRY(0xcacc8, registry_object_desc_get_native_cacc8) { registry_object_desc_get_native_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0xcadcb, registry_object_desc_get_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcaddf, registry_object_desc_get_native_unwind_funclet);

// Native (prefix text, current text, step, name text by reference, description text by
// reference), its object not used: among the object204 records whose names begin with
// the prefix (letter case ignored), the record after the current one (a step other than
// -1 and 0; past the last, the first), the current one (step 0) or the one before it
// (step -1; none before the first); the last one when the current is not among them.
// Both texts empty when no record is chosen. Locals: the prefix, the current name, the
// step, the name, the description, the record list; ebx = the name's target, edi = the
// description's, esi = the record index.
GUEST_FUNCTION(0xcafb0, registry_prefix_cycle_native) {
    const Native n = NativeBegin(ctx, 0x24f4d0, 64);
    const uint32_t prefix = n.locals, current = prefix + 12, step = current + 12, list = step + 28;
    NativeParam(ctx, n, prefix, 0xcafd9);
    NativeParam(ctx, n, current, 0xcafef);
    NativeParam(ctx, n, step, 0xcb005);
    ctx->ebx = NativeRefParam(ctx, n, step + 4, 0xcb025);
    ctx->edi = NativeRefParam(ctx, n, step + 16, 0xcb049);
    NativeParamsDone(n);
    ClassGetInline(ctx, kObject204, 0xcb05f, 0xcb06a);
    CallCdecl(ctx, 0xcb07c, object_catalogue_find, list, ctx->eax, 0u, 0u);
    CallCdecl(ctx, 0xcb08b, wcs_length, MapStringText(prefix));
    const uint32_t prefix_length = ctx->eax, direction = Read32(step);
    uint32_t pos = 0xFFFFFFFFu, first = 0xFFFFFFFFu, last = 0xFFFFFFFFu;
    bool passed_current = false, stopped = false;
    for (ctx->esi = 0; S32(ctx->esi) < S32(Read32(list + 4)); ++ctx->esi) {
        const uint32_t name = MapStringText(RecordAt(list, ctx->esi) + kRecordName);
        CallCdecl(ctx, 0xcb0e1, wcs_compare_nocase_n, name, MapStringText(prefix), prefix_length);
        if (ctx->eax == 0) {
            if (passed_current) {
                pos = ctx->esi;
                stopped = true;
                break;
            }
            if (first == 0xFFFFFFFFu) first = ctx->esi;
            CallCdecl(ctx, 0xcb126, wcs_compare_nocase, name, MapStringText(current));
            if (ctx->eax == 0) {
                if (direction == 0xFFFFFFFFu || direction == 0) {
                    pos = direction == 0 ? ctx->esi : last;
                    stopped = true;
                    break;
                }
                passed_current = true;
            }
            last = ctx->esi;
        }
        YieldCheck(ctx);
    }
    if (!stopped && passed_current) pos = first;  // past the last match: round to the first
    if (pos == 0xFFFFFFFFu) pos = last;
    if (RecordInList(list, pos)) {
        CallThiscall(ctx, 0xcb1d4, wide_string_assign, ctx->ebx, RecordAt(list, pos) + kRecordName);
        CallThiscall(ctx, 0xcb1f7, wide_string_assign, ctx->edi, RecordAt(list, pos) + kRecordDescription);
    } else {
        AssignEmpty(ctx, ctx->ebx, 0xcb20f);
        AssignEmpty(ctx, ctx->edi, 0xcb21d);
    }
    CallThiscall(ctx, 0xcb22c, string_record60_array_destroy, list);
    DestroyString(ctx, step + 16, 0xcb23b);
    DestroyString(ctx, step + 4, 0xcb24a);
    DestroyString(ctx, current, 0xcb259);
    DestroyString(ctx, prefix, 0xcb268);
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xcb2da, registry_prefix_cycle_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcb2ee, registry_prefix_cycle_native_unwind_funclet);

// ---- the file-name cycle ----

namespace guest {
namespace {
// The cycle's locals: the prefix, the current name and the step; the name list, the
// found list, the separator string and a piece; the pattern (room for the formatter) and
// the search text (256 characters).
constexpr uint32_t kCycPrefix = 0, kCycCurrent = 12, kCycStep = 24, kCycNames = 28, kCycFound = 40, kCycSeparator = 52,
                   kCycPiece = 64, kCycPattern = 76, kCycSearch = kCycPattern + 2 * kFormatChars,
                   kCycLocals = kCycSearch + 2 * kPathChars;
constexpr uint32_t kKindString = 0x44902c, kPatternFormat = 0x24f3ec, kSecondPrefix = 0x2c4f18,
                   kSecondPrefixTail = 0x2319a8, kFolderSeparatorFormat = 0x2316e4;

// The names found for one search path of one pass, those not yet listed (letter case
// ignored) appended to the name list in their order. A search text that would not fit its
// 256 characters (the path with the second pass's prefix, or the part before the pattern
// with the prefix and the pattern) is not searched. esi = the path's index.
void CollectSearchPath(GuestContext* ctx, uint32_t locals, uint32_t pass, uint32_t pattern_length) {
    const uint32_t pattern = locals + kCycPattern, search = locals + kCycSearch, found = locals + kCycFound,
                   names = locals + kCycNames;
    const uint32_t path = MapStringText(SearchPath(ctx->esi));
    CallCdecl(ctx, 0xca0c4, wcs_find_substring, path, pattern);
    if (ctx->eax == 0) return;
    ctx->edi = search;
    ctx->ecx = 2 * kPathChars / 4;
    ctx->eax = 0;
    GuestRepStos(ctx, 4);
    uint64_t length = 0;
    if (pass == 1) {
        CallCdecl(ctx, 0xca0f3, wcs_length, kSecondPrefix);
        length = ctx->eax;
        CallCdecl(ctx, 0xca0ff, wcs_length, kSecondPrefixTail);
        length += ctx->eax;
    }
    CallCdecl(ctx, 0xca10b, wcs_length, path);
    if (length + ctx->eax >= kPathChars) return;
    if (pass == 1) {
        CallCdecl(ctx, 0xca121, wcs_append, search, kSecondPrefix);
        CallCdecl(ctx, 0xca131, wcs_append, search, kSecondPrefixTail);
    }
    CallCdecl(ctx, 0xca141, wcs_append, search, path);
    CallCdecl(ctx, 0xca150, wcs_find_substring, search, pattern);
    Write16(ctx->eax, 0);
    CallCdecl(ctx, 0xca15f, wcs_length, search);
    length = ctx->eax;
    CallCdecl(ctx, 0xca16e, wcs_length, MapStringText(locals + kCycPrefix));
    if (length + ctx->eax + pattern_length >= kPathChars) return;
    CallCdecl(ctx, 0xca186, wcs_append, search, MapStringText(locals + kCycPrefix));
    CallCdecl(ctx, 0xca195, wcs_append, search, pattern);
    const uint32_t manager = Read32(kFileManagerGlobal);
    CallThiscall(ctx, 0xca1b3, VirtualTarget(manager, kSlotListFiles), manager, found, search, 1u, 0u);
    for (uint32_t j = 0; S32(j) < S32(Read32(found + 4)); ++j) {
        const uint32_t name = Read32(found) + kStringBytes * j;
        bool listed = false;
        for (uint32_t k = 0; S32(k) < S32(Read32(names + 4)) && !listed; ++k) {
            CallCdecl(ctx, 0xca1f1, wcs_compare_nocase, MapStringText(Read32(names) + kStringBytes * k),
                      MapStringText(name));
            listed = ctx->eax == 0;
            YieldCheck(ctx);
        }
        if (!listed) {
            DynArrayAppendIndex(ctx, names, kStringBytes, 0xca22d, dyn_array_realloc);
            CallThiscall(ctx, 0xca244, wide_string_copy_construct, Read32(names) + kStringBytes * ctx->eax,
                         Read32(found) + kStringBytes * j);
        }
        YieldCheck(ctx);
    }
    DestroyStringList(ctx, found, 0xca271, 0xca288);
}
}  // namespace
}  // namespace guest

// Native (prefix text, current name text, step), its object not used: the file names
// that begin with the prefix and match the pattern of the kind text, in every search
// path that holds the pattern (a second pass under the second prefix when it is set),
// each once (letter case ignored) and stripped up to its folder separators; the result
// string becomes the name `step` places after the current name (compared with letter
// case; past either end the first or the last name), or the first name when the current
// is not listed, or empty. A pattern that does not fit its 256 characters lists nothing.
// ebx = the pass, esi = the path or name index, edi = the name's index while it is stripped.
GUEST_FUNCTION(0xc9fd0, file_name_cycle_native) {
    const Native n = NativeBegin(ctx, 0x24f3bc, kCycLocals);
    const uint32_t names = n.locals + kCycNames, separator = n.locals + kCycSeparator, piece = n.locals + kCycPiece;
    NativeParam(ctx, n, n.locals + kCycPrefix, 0xc9ff9);
    NativeParam(ctx, n, n.locals + kCycCurrent, 0xca00f);
    NativeParam(ctx, n, n.locals + kCycStep, 0xca025);
    NativeParamsDone(n);
    AssignEmpty(ctx, n.result, 0xca03a);
    CallCdecl(ctx, 0xca05a, wcs_format_1024, n.locals + kCycPattern, kPatternFormat, MapStringText(kKindString));
    if (ctx->eax < kPathChars) {
        const uint32_t pattern_length = ctx->eax;
        for (ctx->ebx = 0; ctx->ebx < 2; ++ctx->ebx) {
            if (ctx->ebx == 1 && Read16(kSecondPrefix) == 0) break;
            for (ctx->esi = 0; S32(ctx->esi) < S32(SearchPathCount()); ++ctx->esi) {
                CollectSearchPath(ctx, n.locals, ctx->ebx, pattern_length);
                YieldCheck(ctx);
            }
        }
    }
    CallCdecl(ctx, 0xca2b4, wide_string_printf, separator, kFolderSeparatorFormat);
    // Each name loses everything up to the first character of its first separator, while
    // it holds one; an empty separator, which every text holds, strips nothing.
    if (Read16(MapStringText(separator)) != 0) {
        for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(names + 4)); ++ctx->edi) {
            for (;;) {
                const uint32_t name = Read32(names) + kStringBytes * ctx->edi, text = MapStringText(name);
                CallCdecl(ctx, 0xca30a, wcs_find_substring, text, MapStringText(separator));
                if (ctx->eax == 0) break;
                const uint32_t length = Read32(name + 4) - 1;
                CallThiscall(ctx, 0xca33d, wide_string_right, name, piece, length - (ctx->eax - text) / 2 - 1);
                CallThiscall(ctx, 0xca352, wide_string_assign, Read32(names) + kStringBytes * ctx->edi, piece);
                DestroyString(ctx, piece, 0xca361);
                YieldCheck(ctx);
            }
            YieldCheck(ctx);
        }
    }
    for (ctx->esi = 0; S32(ctx->esi) < S32(Read32(names + 4)); ++ctx->esi) {
        CallCdecl(ctx, 0xca3a0, wcs_compare, MapStringText(Read32(names) + kStringBytes * ctx->esi),
                  MapStringText(n.locals + kCycCurrent));
        if (ctx->eax == 0) break;
        YieldCheck(ctx);
    }
    const uint32_t count = Read32(names + 4);
    if (S32(ctx->esi) < S32(count)) {
        uint32_t to = Read32(n.locals + kCycStep) + ctx->esi;
        if (S32(to) < 0) {
            to = count - 1;
        } else if (S32(to) >= S32(count)) {
            to = 0;
        }
        CallThiscall(ctx, 0xca3f4, wide_string_assign, n.result, Read32(names) + kStringBytes * to);
    } else if (count != 0) {
        CallThiscall(ctx, 0xca40d, wide_string_assign, n.result, Read32(names));
    } else {
        AssignEmpty(ctx, n.result, 0xca41f);
    }
    DestroyString(ctx, separator, 0xca42e);
    DestroyStringList(ctx, names, 0xca445, 0xca45c);
    DestroyString(ctx, n.locals + kCycCurrent, 0xca46b);
    DestroyString(ctx, n.locals + kCycPrefix, 0xca47a);
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xca5fa, file_name_cycle_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xca60e, file_name_cycle_native_unwind_funclet);

// ---- the property text saved to a file ----

// this-call on an actor3428, no arguments: one log line, the kernel's time stamp at
// +3420/+3424, then the property text of the actor and of the objects chained through
// +532 is saved under the name held by the actor's group record (+1720: its string at
// +1080, read as it is when the record is 0) as a one-pair string map serialised to the
// file that the file manager names for the text at 0x297edc; a file that cannot be opened
// is logged. Locals, above the host guard: the capture device, the map, the file name;
// esi = the actor, edi = the chained object, then ebx = the writer.
GUEST_FUNCTION(0xcceb0, actor_save_chain_properties) {
    constexpr uint32_t kLocals = kCaptureBytes + 20 + 12;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kLocals;
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24f618);
    const uint32_t device = ctx->esp + kHostGuardBytes, map = device + kCaptureBytes, file_name = map + 20;
    CallCdecl(ctx, 0xccee6, output_device_logf_event, Read32(kLogDevice), 760u, 0x24f654u);
    CallCdecl(ctx, 0xccefb, system_time_get, ctx->esi + kStampLow, ctx->esi + kStampHigh);
    CaptureBuild(device);
    CallThiscall(ctx, 0xccf1d, object_write_properties_to_device, ctx->esi, device);
    for (ctx->edi = Read32(ctx->esi + kChainNext); ctx->edi != 0; ctx->edi = Read32(ctx->edi + kChainNext)) {
        CallThiscall(ctx, 0xccf35, object_write_properties_to_device, ctx->edi, device);
        YieldCheck(ctx);
    }
    for (uint32_t w = 0; w < 20; w += 4) Write32(map + w, 0);
    Write32(map + 16, 8);
    CallThiscall(ctx, 0xccf5c, map_rehash_b, map);
    CallThiscall(ctx, 0xccf7a, string_map_set, map, MapStringText(Read32(ctx->esi + kGroupRecord) + kGroupName),
                 MapStringText(device + kCaptureText));
    uint32_t manager = Read32(kFileManagerGlobal);
    CallThiscall(ctx, 0xccf95, VirtualTarget(manager, kSlotFileName), manager, Read32(kFileNameSource), 2u);
    CallThiscall(ctx, 0xccfa3, wide_string_construct_text, file_name, ctx->eax);
    manager = Read32(kFileManagerGlobal);
    CallThiscall(ctx, 0xccfc4, VirtualTarget(manager, kSlotWriter), manager, MapStringText(file_name), 0u,
                 Read32(kFileErrorDevice));
    ctx->ebx = ctx->eax;
    if (ctx->ebx == 0) {
        CallCdecl(ctx, 0xccfea, output_device_logf_event, Read32(kLogDevice), 760u, 0x24a9d0u, MapStringText(file_name));
    } else {
        CallCdecl(ctx, 0xcd000, string_map_serialize, ctx->ebx, map);
        if (Read32(ctx->ebx + kArchiveLoading) != 0) CallThiscall(ctx, 0xcd011, map_rehash_b, map);
        CallThiscall(ctx, 0xcd01d, VirtualTarget(ctx->ebx, 0), ctx->ebx, 1u);
    }
    CallThiscall(ctx, 0xcd02c, dyn_array_destroy_elem2, file_name);
    if (Read32(map + 12) != 0) FreeMapBlock(ctx, 0xcd045, Read32(map + 12));
    Write32(map + 12, 0);
    Write32(map + 16, 0);
    CallThiscall(ctx, 0xcd05a, string_map_pairs_destroy, map);
    CallThiscall(ctx, 0xcd069, dyn_array_destroy_elem2, device + kCaptureText);
    HostGuardLeave(ctx);
    ctx->esp += kLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xcd0c1, actor_save_chain_properties_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcd0d5, actor_save_chain_properties_unwind_funclet);

// Native on an actor3428 without parameters: its property text saved.
GUEST_FUNCTION(0xcd720, actor_save_chain_properties_native) {
    const Native n = NativeBegin(ctx, 0x24f6b8, 0);
    NativeParamsDone(n);
    CallThiscall(ctx, 0xcd74a, actor_save_chain_properties, n.object);
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xcd76a, actor_save_chain_properties_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcd77e, actor_save_chain_properties_native_unwind_funclet);

// ---- the folder index ----

// Native (index, key text by reference, value text by reference), its object not used:
// the key and value of the index-th entry with a value in the folder index's section
// (entries with an empty value do not count), result 1; or both empty and result 0 (no
// index file, no section, no such entry, or a folder text whose index file name does not
// fit its 256 characters). Locals: the index, the key, the value, the configuration
// object, the index file name; ebx = the key's target, edi = the value's, esi = the result.
GUEST_FUNCTION(0xcf780, folder_index_entry_get_native) {
    const Native n = NativeBegin(ctx, 0x24fc5c, 4 + 24 + kCacheBytes + 2 * kFormatChars);
    const uint32_t index = n.locals, cache = index + 28, file_name = cache + kCacheBytes;
    NativeParam(ctx, n, index, 0xcf7a9);
    ctx->ebx = NativeRefParam(ctx, n, index + 4, 0xcf7c9);
    ctx->edi = NativeRefParam(ctx, n, index + 16, 0xcf7ed);
    NativeParamsDone(n);
    AssignEmpty(ctx, ctx->ebx, 0xcf805);
    AssignEmpty(ctx, ctx->edi, 0xcf813);
    CallThiscall(ctx, 0xcf822, config_cache_construct, cache);
    ctx->esi = 0;
    if (FormatIndexFileName(ctx, file_name, 0xcf843)) {
        CallThiscall(ctx, 0xcf865, config_cache_get_section, cache, kIndexSection, 0u, 1u, file_name);
        const uint32_t section = ctx->eax;
        uint32_t counted = 0;
        for (uint32_t k = 0; section != 0 && S32(k) < S32(Read32(section + 4)); ++k) {
            const uint32_t pair = Read32(section) + kPairBytes * k;
            if (!StringEmpty(pair + 16)) {
                if (counted == Read32(index)) {
                    CallThiscall(ctx, 0xcf8e4, wide_string_assign_text, ctx->ebx, MapStringText(pair + 4));
                    CallThiscall(ctx, 0xcf902, wide_string_assign_text, ctx->edi,
                                 MapStringText(Read32(section) + kPairBytes * k + 16));
                    ctx->esi = 1;
                    break;
                }
                ++counted;
            }
            YieldCheck(ctx);
        }
    }
    Write32(n.result, ctx->esi);
    CallThiscall(ctx, 0xcf937, config_cache_destroy, cache);
    DestroyString(ctx, index + 16, 0xcf946);
    DestroyString(ctx, index + 4, 0xcf955);
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xcf9d7, folder_index_entry_get_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcf9eb, folder_index_entry_get_native_unwind_funclet);

// Native (key text, name text, empty when omitted), its object not used: the key's file
// name (the name given, else the key's value in the folder index) reduced to its last
// part and its extension; the first search path ending in that extension (letter case
// ignored) gives the folder the file goes to; the file manager copies folder part + name
// to folder text, separator, key, suffix, and on success the key's value is emptied and
// result 1; otherwise result 0 and the index unchanged. A folder text whose index file
// name does not fit its 256 characters gives 0 and touches no file.
//
// Locals (kCopy... from esp): the key, the name, the extension, the folder part, the
// search path S and the folder path W with the separator string and the two joins that
// build W, a piece, the configuration object, the value (256 characters) and the index
// file name. esi = the search path's index. Entries inside it (esp = the locals under the
// host guard; no register is read): 0xd0001 builds S from the folder part taken;
// 0xd000a and 0xd000d the separator string for W; 0xd0021 joins the folder text and the
// separator string; 0xd0073, 0xd0074, 0xd007b, 0xd007c and 0xd007d log the two paths
// (S and W built); 0xd0180 makes the second W from its second join (S, the separator
// string and both joins built again).
namespace guest {
namespace {
constexpr uint32_t kCopyKey = 0, kCopyName = 12, kCopyExtension = 24, kCopyFolderPart = 36, kCopySearchPath = 48,
                   kCopyFolderPath = 60, kCopySeparator = 72, kCopyJoined = 84, kCopyKeyed = 96, kCopyPiece = 108,
                   kCopyCache = 120, kCopyValue = kCopyCache + kCacheBytes, kCopyFileName = kCopyValue + 2 * kPathChars,
                   kCopyLocals = kCopyFileName + 2 * kFormatChars;
constexpr uint32_t kNameSeparators[] = {0x22fafc, 0x2316e4, 0x231368};
constexpr uint32_t kFolderSeparator = 0x2316e4, kExtensionSeparator = 0x2303fc;
enum CopyEntry { kCopyFromStart, kCopyBuildSearchPath, kCopySeparatorString, kCopyJoinFolder, kCopyLogLine, kCopyLastJoin };
bool IsFolderBreak(uint32_t c) { return c == '/' || c == ':' || c == '\\'; }
// The two paths and what built W, last made first destroyed; returns at at + 0xf * i.
void DestroyBuiltPaths(GuestContext* ctx, uint32_t locals, uint32_t at) {
    for (uint32_t s : {kCopyFolderPath, kCopyKeyed, kCopyJoined, kCopySeparator, kCopySearchPath}) {
        DestroyString(ctx, locals + s, at);
        at += 0xf;
    }
}
}  // namespace
static void folder_index_entry_copy_native_body(GuestContext* ctx, CopyEntry entry) {
    Native n{};
    uint32_t at = 0;
    switch (entry) {
        case kCopyFromStart: break;
        case kCopyBuildSearchPath: n = NativeAt(ctx, kCopyLocals, true); goto build_search_path;
        case kCopySeparatorString: n = NativeAt(ctx, kCopyLocals, true); goto separator_string;
        case kCopyJoinFolder: n = NativeAt(ctx, kCopyLocals, true); goto join_folder;
        case kCopyLogLine: n = NativeAt(ctx, kCopyLocals, true); goto log_line;
        case kCopyLastJoin: n = NativeAt(ctx, kCopyLocals, true); goto last_join;
    }
    n = NativeBegin(ctx, 0x24fcb8, kCopyLocals);
    NativeParam(ctx, n, n.locals + kCopyKey, 0xcfa39);
    NativeParam(ctx, n, n.locals + kCopyName, 0xcfa4f);
    NativeParamsDone(n);
    Write32(n.result, 0);
    CallThiscall(ctx, 0xcfa6e, config_cache_construct, n.locals + kCopyCache);
    if (!FormatIndexFileName(ctx, n.locals + kCopyFileName, 0xcfa8f)) goto done;
    CallThiscall(ctx, 0xcfabb, config_cache_get_string, n.locals + kCopyCache, kIndexSection,
                 MapStringText(n.locals + kCopyKey), n.locals + kCopyValue, kPathChars, n.locals + kCopyFileName);
    if (ctx->eax == 0) goto done;
    if (StringEmpty(n.locals + kCopyName))
        CallThiscall(ctx, 0xcfae2, wide_string_assign_text, n.locals + kCopyName, n.locals + kCopyValue);
    at = 0xcfb02;
    for (uint32_t separator : kNameSeparators) {
        StripThrough(ctx, n.locals + kCopyName, separator, n.locals + kCopyPiece, at);
        at += 0x40;
    }
    CallThiscall(ctx, 0xcfbe4, wide_string_assign, n.locals + kCopyExtension, n.locals + kCopyName);
    CallCdecl(ctx, 0xcfbf6, wcs_find_substring, MapStringText(n.locals + kCopyExtension), kExtensionSeparator);
    if (ctx->eax == 0) {
        CallCdecl(ctx, 0xcfc16, output_device_logf, Read32(kLogDevice), 0x24fd28u, MapStringText(n.locals + kCopyName));
        goto done;
    }
    StripThrough(ctx, n.locals + kCopyExtension, kExtensionSeparator, n.locals + kCopyPiece, 0xcfc2a);
    CallThiscall(ctx, 0xcfc73, wide_string_construct_text, n.locals + kCopySeparator, kExtensionSeparator);
    CallThiscall(ctx, 0xcfc88, wide_string_concat, n.locals + kCopySeparator, n.locals + kCopyPiece,
                 n.locals + kCopyExtension);
    CallThiscall(ctx, 0xcfc97, wide_string_assign, n.locals + kCopyExtension, n.locals + kCopyPiece);
    DestroyString(ctx, n.locals + kCopyPiece, 0xcfca6);
    DestroyString(ctx, n.locals + kCopySeparator, 0xcfcb5);
    for (ctx->esi = 0; S32(ctx->esi) < S32(SearchPathCount()); ++ctx->esi) {
        CallThiscall(ctx, 0xcfd0d, wide_string_right, SearchPath(ctx->esi), n.locals + kCopyPiece,
                     Read32(n.locals + kCopyExtension + 4) - 1);
        CallCdecl(ctx, 0xcfd27, wcs_compare_nocase, MapStringText(n.locals + kCopyPiece),
                  MapStringText(n.locals + kCopyExtension));
        Push(ctx, ctx->eax);
        DestroyString(ctx, n.locals + kCopyPiece, 0xcfd37);
        if (Pop(ctx) == 0) break;
        YieldCheck(ctx);
    }
    if (S32(ctx->esi) >= S32(SearchPathCount())) goto done;
    {
        // The folder part: up to the last /, : or \ of the search path, or none.
        const uint32_t path = SearchPath(ctx->esi);
        for (uint32_t k = Read32(path + 4) != 0 ? Read32(path + 4) - 1 : 0; k-- > 0;) {
            if (IsFolderBreak(Read16(Read32(path) + 2 * k))) {
                CallThiscall(ctx, 0xcfdb0, wide_string_left, path, n.locals + kCopyFolderPart, k + 1);
                break;
            }
            YieldCheck(ctx);
        }
    }
build_search_path:  // 0xd0001
    CallThiscall(ctx, 0xd0008, wide_string_concat, n.locals + kCopyFolderPart, n.locals + kCopySearchPath,
                 n.locals + kCopyName);
separator_string:  // 0xd000a, 0xd000d
    CallThiscall(ctx, 0xd001a, wide_string_construct_text, n.locals + kCopySeparator, kFolderSeparator);
join_folder:  // 0xd0021
    CallThiscall(ctx, 0xd002f, wide_string_concat, Read32(kPathObject) + kFolderText, n.locals + kCopyJoined,
                 n.locals + kCopySeparator);
    CallThiscall(ctx, 0xd0045, wide_string_concat, n.locals + kCopyJoined, n.locals + kCopyKeyed, n.locals + kCopyKey);
    CallThiscall(ctx, 0xd005b, wide_string_concat, n.locals + kCopyKeyed, n.locals + kCopyFolderPath,
                 Read32(kPathObject) + kSuffixText);
log_line:  // 0xd0073, 0xd0074, 0xd007b, 0xd007c, 0xd007d
    CallCdecl(ctx, 0xd0089, output_device_logf, Read32(kLogDevice), 0x24fcf0u,
              MapStringText(n.locals + kCopyFolderPath), MapStringText(n.locals + kCopySearchPath));
    DestroyBuiltPaths(ctx, n.locals, 0xd0098);
    // Both paths made again for the copy.
    CallThiscall(ctx, 0xd00f1, wide_string_concat, n.locals + kCopyFolderPart, n.locals + kCopySearchPath,
                 n.locals + kCopyName);
    CallThiscall(ctx, 0xd010c, wide_string_construct_text, n.locals + kCopySeparator, kFolderSeparator);
    CallThiscall(ctx, 0xd0130, wide_string_concat, Read32(kPathObject) + kFolderText, n.locals + kCopyJoined,
                 n.locals + kCopySeparator);
    CallThiscall(ctx, 0xd0150, wide_string_concat, n.locals + kCopyJoined, n.locals + kCopyKeyed, n.locals + kCopyKey);
last_join:  // 0xd0180
    CallThiscall(ctx, 0xd018e, wide_string_concat, n.locals + kCopyKeyed, n.locals + kCopyFolderPath,
                 Read32(kPathObject) + kSuffixText);
    {
        const uint32_t manager = Read32(kFileManagerGlobal);
        CallThiscall(ctx, 0xd01b3, VirtualTarget(manager, kSlotCopy), manager, MapStringText(n.locals + kCopySearchPath),
                     MapStringText(n.locals + kCopyFolderPath), 1u, 0u, 0u);
    }
    ctx->esi = ctx->eax;
    DestroyBuiltPaths(ctx, n.locals, 0xd01c2);
    if (ctx->esi != 0) {
        CallThiscall(ctx, 0xd0232, config_cache_set_string, n.locals + kCopyCache, kIndexSection,
                     MapStringText(n.locals + kCopyKey), kEmptyText, n.locals + kCopyFileName);
        Write32(n.result, 1);
    }
done:
    DestroyString(ctx, n.locals + kCopyFolderPart, 0xd0257);
    DestroyString(ctx, n.locals + kCopyExtension, 0xd0266);
    CallThiscall(ctx, 0xd0275, config_cache_destroy, n.locals + kCopyCache);
    DestroyString(ctx, n.locals + kCopyName, 0xd0284);
    DestroyString(ctx, n.locals + kCopyKey, 0xd0293);
    NativeEnd(ctx, n);
}
}  // namespace guest
GUEST_FUNCTION(0xcfa10, folder_index_entry_copy_native) { folder_index_entry_copy_native_body(ctx, kCopyFromStart); }
GUEST_ENTRY(0xd0001, folder_index_entry_copy_native_d0001) {
    folder_index_entry_copy_native_body(ctx, kCopyBuildSearchPath);
}
GUEST_ENTRY(0xd000a, folder_index_entry_copy_native_d000a) {
    folder_index_entry_copy_native_body(ctx, kCopySeparatorString);
}
GUEST_ENTRY(0xd000d, folder_index_entry_copy_native_d000d) {
    folder_index_entry_copy_native_body(ctx, kCopySeparatorString);
}
GUEST_ENTRY(0xd0021, folder_index_entry_copy_native_d0021) { folder_index_entry_copy_native_body(ctx, kCopyJoinFolder); }
GUEST_ENTRY(0xd0073, folder_index_entry_copy_native_d0073) { folder_index_entry_copy_native_body(ctx, kCopyLogLine); }
GUEST_ENTRY(0xd0074, folder_index_entry_copy_native_d0074) { folder_index_entry_copy_native_body(ctx, kCopyLogLine); }
GUEST_ENTRY(0xd007b, folder_index_entry_copy_native_d007b) { folder_index_entry_copy_native_body(ctx, kCopyLogLine); }
GUEST_ENTRY(0xd007c, folder_index_entry_copy_native_d007c) { folder_index_entry_copy_native_body(ctx, kCopyLogLine); }
GUEST_ENTRY(0xd007d, folder_index_entry_copy_native_d007d) { folder_index_entry_copy_native_body(ctx, kCopyLogLine); }
GUEST_ENTRY(0xd0180, folder_index_entry_copy_native_d0180) { folder_index_entry_copy_native_body(ctx, kCopyLastJoin); }

// The copy native's catch funclets, in its frame: the caught text from ebp - 0x90 thrown
// again from ebp - 0x84 (both slots far from ebp, so the throw returns 29 bytes on, at the
// name funclet's entry), and the name funclet. Nothing reaches them: the native runs
// under the host guard.
GUEST_RETHROW_FUNCLET(0xd0380, folder_index_entry_copy_native_rethrow_funclet, -0x90, -0x84, eax, ecx, 0xd039d);
GUEST_UNWIND_FUNCLET(0xd039d, folder_index_entry_copy_native_unwind_funclet, 0x24fcb8);
// Inside the name funclet's push of the name format (0x229994): its bytes 94 99 22 00
// decode as xchg eax, esp; cdq; and al, [eax]; then the funclet's history call and its
// rethrow run on.
GUEST_ENTRY(0xd03a3, folder_index_entry_copy_native_unwind_funclet_d03a3) {
    const uint32_t swapped = ctx->eax;
    ctx->eax = ctx->esp;
    ctx->esp = swapped;
    ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFFu : 0;
    SetLo8(ctx->eax, Lo8(ctx->eax) & Read8(ctx->eax));
    Call(ctx, 0xd03ac, error_history_append_unwind);
    GuardRethrowInFlight(ctx, 0xd03b8, guest_cxx_throw);
}
// The name funclet's last call: the rethrow, its two zero arguments pushed.
GUEST_ENTRY(0xd03b3, folder_index_entry_copy_native_unwind_funclet_d03b3) {
    Call(ctx, 0xd03b8, guest_cxx_throw);
    Unreachable(ctx, 0xd03b8);
}
