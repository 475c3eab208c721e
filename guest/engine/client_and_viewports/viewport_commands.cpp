// The viewport's source file, command group: the byte size of an image's level chain,
// the command file and the view-mode test, the texture list's sort, format names and
// array routines, and the console-command handler with its status report, view trace,
// screenshots and texture statistics.
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/engine/containers/dyn_array_destructor.h"
#include "platform/log.h"
#include "runtime/instructions.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x365f0, object_transient_package_get);
GUEST_EXTERN(0x12cc0, object_create_from_file);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x3a5b0, object_add_to_root);
GUEST_EXTERN(0x3a660, object_remove_from_root);
GUEST_EXTERN(0x31250, parse_line);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x30eb0, parse_command_word);
GUEST_EXTERN(0x31160, parse_token);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x12050, wide_string_box_construct);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x31660, ansi_to_wide_temp);
GUEST_EXTERN(0x110020, url_to_text);
GUEST_EXTERN(0x4b140, noop_function);
GUEST_EXTERN(0x57150, check_result_init);
GUEST_EXTERN(0x1cce0, coords48_from_rotator);
GUEST_EXTERN(0x50050, class_get_actor1848);
GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0xe2a50, object84_b_route_to_actor_chain);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x66fc0, mem_stack_operator_new);
GUEST_EXTERN(0x51b80, saved_value_restore);
GUEST_EXTERN(0x3a250, dyn_array_add_unique_4);
GUEST_EXTERN(0x1bc60, dyn_array_add_zeroed);
GUEST_EXTERN(0x11780, dyn_array_destroy_elem4);
GUEST_EXTERN(0x69bb0, class_get_actor1172_b);
GUEST_EXTERN(0x4ffc0, class_get_actor2044);
GUEST_EXTERN(0x30d00, parse_int_value);
GUEST_EXTERN(0x239f0, wide_string_concat_text);
// From here to the end of the list stand routines that this source defines itself further down,
// declared ahead so that code above their definitions can call them.
GUEST_EXTERN(0x84ad0, dyn_array_destroy_elem16_84ad0);
GUEST_EXTERN(0x84b80, object204_iterator_begin);
GUEST_EXTERN(0x844a0, dyn_array_index_of_dword);
GUEST_EXTERN(0x84be0, texture_usage_sort);
GUEST_EXTERN(0x84ec0, texture_format_name);
GUEST_EXTERN(0x82a70, image_levels_byte_size);

namespace guest {
namespace {
// These three are addresses of words that hold a device pointer, so each use goes through Read32.
// The text constants on the next line are the texts' own addresses and are passed as they are.
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194, kWarningDevice = 0x2c2efc;
constexpr uint32_t kEmptyText = 0x2298a8, kCorePackage = 0x229908;
constexpr ClassRef kObject240bClass{0x448fc8, 0x10c1a0, 0x10c260, 0, 0x230498};
constexpr ClassRef kTextObjectClass{0x3850c0, 0x3c2f0, 0x3c3b0};
constexpr ClassRef kObject204Class{0x448fc0, 0x10bf70, 0x10a600, 0, 0x230498};
constexpr uint32_t kNameEntries = 0x381030;  // the name table's entry array; texts at +12

// The texture list.
constexpr uint32_t kSortMode = 0x4483a8, kSortName = 0x24593c;
// Each table entry is a code address. The routines below match that address in a switch, so the
// case labels must equal the table's contents.
constexpr uint32_t kCompareTable = 0x8464c, kFormatTable = 0x84ff0, kSecondFormatTable = 0x8501c;
constexpr uint32_t kRecordBytes = 16, kSortPairs = 32;
constexpr uint32_t kTextureName = 32, kTextureFormat = 40, kTextureWidth = 52, kTextureHeight = 56,
                   kTextureSecondFormat = 200;
constexpr uint32_t kIteratorFile = 0x229c6c, kIteratorExpression = 0x229c98;

// Viewport fields.
constexpr uint32_t kCommandTable = 44, kViewedActor = 48;

// The command file.
constexpr uint32_t kCommandFileName = 0x24584c, kCommandFileFormat = 0x245878, kNoCommandFileKey = 0x236034;
constexpr uint32_t kFileMissingEvent = 768, kLineChars = 256;
constexpr uint32_t kTextData = 52, kTextCount = 56;
// A command file that runs itself would recurse on the host stack without end: runs nest
// at most this deep. The count follows the runs' scopes, also when an exception unwinds one.
constexpr int kMaxCommandFileDepth = 16;
// One count for all viewports: runs started from different viewports add up towards the same
// limit.
int command_file_depth = 0;
// Holds one level of nesting for as long as it lives. It can't be copied, because a copy's
// destructor would lower the count a second time.
struct CommandFileRun {
    CommandFileRun() { ++command_file_depth; }
    ~CommandFileRun() { --command_file_depth; }
    CommandFileRun(const CommandFileRun&) = delete;
    CommandFileRun& operator=(const CommandFileRun&) = delete;
};

// Levelled image fields and the size tables.
constexpr uint32_t kImageFormat = 40, kImageFlags = 144, kFirstChain = 176, kSecondChain = 188,
                   kSecondFormat = 200, kObject240bImage = 204;
// Tables of 4-byte floats indexed by a format byte, so format 3 is read at +12. The second starts
// 44 bytes after the first, which leaves the first room for indices 0 to 10; a larger index there
// would read the second table's values.
constexpr uint32_t kFactorsT1 = 0x297abc, kFactorsT2 = 0x297ae8, kObject240bFactor = 0x2455a4,
                   kLargeImageFormat = 0x2454e8;
// Reported only when exceeded, not when reached. The comparison is signed, so a total that wraps
// past 2^31 counts as negative and gives no report.
constexpr uint32_t kLargeImageBytes = 10000000;

// One level's bytes: the texel count as a 32-bit integer, scaled in double precision and
// truncated toward zero.
uint32_t LevelBytes(int32_t w, int32_t h, float factor) {
    // The product is taken unsigned so that it wraps instead of overflowing, then read as signed.
    // With a factor of 0.5, a 256 x 256 level gives 65536 * 0.5 = 32768 bytes and a 5 x 1 level
    // gives 2.5, cut to 2.
    return SseTruncToInt32(static_cast<double>(S32(static_cast<uint32_t>(w) * static_cast<uint32_t>(h))) *
                           static_cast<double>(factor));
}
}  // namespace
}  // namespace guest

// cdecl (image or object240_b, first level): eax = the bytes of the level chain from that
// level on.
GUEST_FUNCTION(0x82a70, image_levels_byte_size) {
    // Only the level records' count and the first wanted level's width and height are read; the
    // sizes of the later levels come from halving. A chain of 4 from 256 x 64 is summed as 256 x
    // 64, 128 x 32, 64 x 16 and 32 x 8.
    uint32_t image = Arg(ctx, 0);
    int32_t first = S32(Arg(ctx, 1));
    ClassGetInline(ctx, kObject240bClass, 0x82a8c, 0x82a97);
    const bool single = ClassChainHolds(ctx, Read32(image + 36), ctx->eax);
    // From here on image is the image inside the object, also in the log line's path. The flag
    // single keeps the knowledge that the caller passed the wrapper, which later forces one level
    // and another factor.
    if (single) image = Read32(image + kObject240bImage);

    // Three conditions must hold together for the second chain: flag 0x20, a non-zero count in
    // that chain, and a second format of 3, 7 or 8. If one fails, the first chain and the first
    // format byte are used.
    const uint32_t flags = Read32(image + kImageFlags);
    const uint8_t second_format = Read8(image + kSecondFormat);
    const bool use_second = (flags & 0x20) != 0 && Read32(image + kSecondChain + 4) != 0 &&
                            (second_format == 3 || second_format == 7 || second_format == 8);
    // Flag 0x100 decides the factor first, with the first format byte, even when the second chain
    // supplies the level sizes. Changing the order of these tests changes the sizes of images that
    // have both.
    float factor = (flags & 0x100) ? ReadF32(kFactorsT1 + 4 * Read8(image + kImageFormat))
                   : use_second   ? ReadF32(kFactorsT2 + 4 * second_format)
                                  : ReadF32(kFactorsT2 + 4 * Read8(image + kImageFormat));
    const uint32_t chain = image + (use_second ? kSecondChain : kFirstChain);
    const int32_t count = S32(Read32(chain + 4));
    // An empty chain has no level to measure: its size is 0 (the game would read the
    // record before the chain's data).
    if (count <= 0) {
        // Returning here also keeps count - 1 below from going negative.
        ctx->eax = 0;
        return Ret(ctx);
    }
    // tree-check signed-arithmetic-overflow: the chain's count is above 0 here
    if (first > count - 1) first = count - 1;
    // The number of levels still to add. A first level past the end was pulled back to the last
    // one, so asking a one-level chain for level 1 measures level 0.
    int32_t n;
    // With flag 0x80 only the top level counts and the caller's first level is ignored, so the
    // statistics show the same size in both columns for such an image.
    if (flags & 0x80) {
        first = 0;
        n = 1;
    } else {
        n = static_cast<int32_t>(static_cast<uint32_t>(count) - static_cast<uint32_t>(first));
    }
    // Level records are 48 bytes, with the width at +4 and the height at +8. Both sizes are kept
    // in w0 and h0 because w and h are halved below and the log line shows both pairs.
    const uint32_t level = Read32(chain) + 48 * static_cast<uint32_t>(first);
    const int32_t w0 = S32(Read32(level + 4)), h0 = S32(Read32(level + 8));
    int32_t w = w0, h = h0;
    // This comes after the choice of level, so the wrapper still honours the requested first level
    // but counts that level alone, with its own factor.
    if (single) {
        n = 1;
        factor = ReadF32(kObject240bFactor);
    }
    // The first level is added before any test, then the loop stops as soon as either side reaches
    // 0. From 8 x 2 it adds 4 x 1 and ends at 2 x 0, even if the chain's count allows more levels.
    uint32_t total = LevelBytes(w, h, factor);
    w >>= 1;  // arithmetic shifts of signed values
    h >>= 1;
    --n;
    while (w > 0 && h > 0 && n > 0) {
        total += LevelBytes(w, h, factor);
        w >>= 1;
        h >>= 1;
        --n;
        YieldCheck(ctx);
    }
    // The report shows w, h and n as the loop left them, next to the starting level and its size;
    // they are not the size of the last level added.
    if (S32(total) > S32(kLargeImageBytes)) {
        CallThiscall(ctx, 0x82c35, object_path_name, image, 0u, 0u);
        const uint32_t path = ctx->eax;
        // Arguments go on the stack from last to first: three words here, the double below them,
        // then the words of the call itself. The 12 + 8 = 20 bytes placed by hand are taken off by
        // hand after the call.
        PushArgs(ctx, static_cast<uint32_t>(first), static_cast<uint32_t>(w0), static_cast<uint32_t>(h0));
        ctx->esp -= 8;  // the factor, as a double
        WriteF64(ctx->esp, static_cast<double>(factor));
        // Chosen return: after the call only the clean-up and the ret remain before 0x82c50.
        CallCdecl(ctx, 0x82c48, output_device_logf, Read32(kErrorDevice), kLargeImageFormat, path,
                  static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(n));
        ctx->esp += 20;
    }
    ctx->eax = total;
    return Ret(ctx);
}

// this-call on the viewport (file name, out), ret 8: runs each line of a text file as a
// console command of this viewport.
GUEST_FUNCTION(0x84310, viewport_run_command_file) {
    // Tested before anything is pushed or counted, so this exit finds the stack as on entry and
    // needs no clean-up. The caller sees no difference in the return, only the host log line.
    if (command_file_depth >= kMaxCommandFileDepth) {
        LogLine("command file nested more than %d runs deep: not run", kMaxCommandFileDepth);
        return Ret(ctx, 8);
    }
    CommandFileRun run;
    // Both arguments are fetched before the pushes and the buffer move esp, since Arg counts from
    // the current esp.
    const uint32_t file_name = Arg(ctx, 0), out = Arg(ctx, 1);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    // 256 wide characters of 2 bytes and one 4-byte word: 516 bytes, released by the same
    // expression at the end.
    ctx->esp -= 2 * kLineChars + 4;  // the line buffer, then the text position
    const uint32_t line = ctx->esp, position = ctx->esp + 2 * kLineChars;
    HostGuardEnter(ctx, kCommandFileName);
    // The returned package is passed on as the outer of the text object created from the file.
    CallCdecl(ctx, 0x84334, object_transient_package_get);
    const uint32_t outer = ctx->eax;
    ClassGetInline(ctx, kTextObjectClass, 0x84346, 0x84351);
    CallCdecl(ctx, 0x8437a, object_create_from_file, ctx->eax, outer, 0u, 0u, file_name, 0u, 0u, 0u,
              Read32(kWarningDevice));
    ctx->edi = ctx->eax;
    // A file that yields no object is reported on the caller's output device, not in the log, and
    // ends the run without a command having been tried.
    if (ctx->edi == 0) {
        CallCdecl(ctx, 0x8439b, localize_in_section_a, kNoCommandFileKey, kCorePackage, 0u);
        CallCdecl(ctx, 0x843ae, output_device_logf_event, out, kFileMissingEvent, ctx->eax, file_name);
    } else {
        // The object joins the root before the first command and leaves it after the last line,
        // because the commands in between run arbitrary engine code while position still points
        // into its text.
        CallThiscall(ctx, 0x843c2, object_add_to_root, ctx->edi);
        CallCdecl(ctx, 0x843d6, output_device_logf, Read32(kLogDevice), kCommandFileFormat, file_name);
        // An object with no text has no buffer to point at, so the parser gets the shared empty
        // text instead of the data word.
        Write32(position, Read32(ctx->edi + kTextCount) != 0 ? Read32(ctx->edi + kTextData) : kEmptyText);
        for (;;) {
            // The parser gets the address of the position word, not its value, so that it can
            // carry the place in the text from one call to the next. A zero result ends the loop.
            CallCdecl(ctx, 0x84401, parse_line, position, line, kLineChars, 0u);
            if (ctx->eax == 0) break;
            // Lines go through the first virtual of the interface at +44, the way a typed command
            // arrives. A line can therefore start another command file, which is why the nesting
            // is counted.
            const uint32_t commands = ctx->esi + kCommandTable;
            CallThiscall(ctx, 0x84418, VirtualTarget(commands, 0), commands, line, out);
            YieldCheck(ctx);
        }
        CallThiscall(ctx, 0x84428, object_remove_from_root, ctx->edi);
        // The last use of the text object. Neither position nor the text it points into is read
        // after this.
        CallThiscall(ctx, 0x84433, VirtualTarget(ctx->edi, 12 / 4), ctx->edi, 1u);
    }
    HostGuardLeave(ctx);
    ctx->esp += 2 * kLineChars + 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// Its guard's funclets: nothing reaches them, the host guard serves the routine.
GUEST_UNTRANSLATED_ENTRY(0x84464, viewport_run_command_file_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x84478, viewport_run_command_file_unwind_funclet);

// this-call on the viewport: eax = 1 when its viewed actor's view is of mode 1, 13, 14 or
// 15, or the model of the actor's level has no data at +92.
GUEST_FUNCTION(0x84160, viewport_view_mode_test) {
    // No actor gives 0. With an actor, its level (+508) and that level's model (+140) are followed
    // without a test, so both must exist. The model is checked before the mode, so an empty one
    // answers 1 whatever the mode is.
    const uint32_t actor = Read32(ctx->ecx + kViewedActor);
    if (actor == 0) {
        ctx->eax = 0;
    } else if (Read32(Read32(Read32(actor + 508) + 140) + 92) == 0) {
        ctx->eax = 1;
    } else {
        const uint32_t mode = Read32(actor + 2524);
        ctx->eax = (mode == 1 || (mode >= 13 && mode <= 15)) ? 1 : 0;
    }
    return Ret(ctx);
}

namespace guest {
namespace {
// The word at +32 is an index into the array of entry pointers: index 5 reads the pointer at +20
// of the array and the text starts 12 bytes into that entry. It serves any object, classes
// included, not just textures.
uint32_t NameText(uint32_t object) { return Read32(Read32(kNameEntries) + 4 * Read32(object + kTextureName)) + 12; }

// Reduces a text comparison of any size to -1, 0 or 1, the values that the sort's compare routine
// returns.
uint32_t CompareResult(uint32_t r) { return S32(r) < 0 ? 0xFFFFFFFFu : r != 0 ? 1u : 0u; }

// Swaps word by word through one temporary, so passing the same record twice leaves it unchanged.
// The sort relies on that when the largest record is already last.
void SwapRecords(uint32_t a, uint32_t b) {
    for (uint32_t k = 0; k < kRecordBytes; k += 4) {
        const uint32_t t = Read32(a + k);
        Write32(a + k, Read32(b + k));
        Write32(b + k, t);
    }
}
}  // namespace
}  // namespace guest

// this-call on an array of words (address of the value), ret 4: eax = the index of the
// first equal word, or -1.
GUEST_FUNCTION(0x844a0, dyn_array_index_of_dword) {
    // The argument is the address of the value, which is read once before the search. A count of
    // zero or below is signed and gives -1 at once.
    const uint32_t value = Read32(Arg(ctx, 0)), data = Read32(ctx->ecx), count = Read32(ctx->ecx + 4);
    ctx->eax = 0xFFFFFFFFu;
    for (uint32_t i = 0; S32(i) < S32(count); ++i) {
        if (Read32(data + 4 * i) == value) {
            ctx->eax = i;
            break;
        }
        YieldCheck(ctx);
    }
    return Ret(ctx, 4);
}

// cdecl (record a, record b): eax = -1, 0 or 1 by the sort mode's order of their textures.
GUEST_FUNCTION(0x84580, texture_usage_compare) {
    // The records are compared through their first word, the texture; the counts in the rest of a
    // record play no part in the order.
    const uint32_t a = Read32(Arg(ctx, 0)), b = Read32(Arg(ctx, 1));
    const uint32_t mode = Read32(kSortMode);
    // The test is unsigned, so a negative mode typed by the user also lands here and all records
    // compare as equal. Modes 0 to 4 go through the guest's table.
    if (mode > 4) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    switch (uint32_t t = JumpTableTarget(kCompareTable, mode)) {
        case 0x8459f: goto by_value;
        case 0x845e8: goto by_name;
        case 0x84612: goto by_path;
        default: return FailJumpTable(ctx, 0x84598, t);
    }
by_value: {
    // Mode 2 compares widths, mode 3 heights, and any other mode sent here compares width times
    // height. The order is ascending, so the largest textures come last in the listing.
    uint32_t va, vb;
    if (mode == 2) {
        va = Read32(a + kTextureWidth), vb = Read32(b + kTextureWidth);
    } else if (mode == 3) {
        va = Read32(a + kTextureHeight), vb = Read32(b + kTextureHeight);
    } else {
        // Areas rather than sides: 256 x 64 and 128 x 128 both give 16384 and count as equal,
        // leaving the names to decide.
        va = Read32(a + kTextureHeight) * Read32(a + kTextureWidth);
        vb = Read32(b + kTextureHeight) * Read32(b + kTextureWidth);
    }
    if (S32(va) < S32(vb)) {
        ctx->eax = 0xFFFFFFFFu;
        return Ret(ctx);
    }
    if (S32(va) > S32(vb)) {
        ctx->eax = 1;
        return Ret(ctx);
    }
}
// Reached directly from the table and also by falling through from equal values above, so textures
// of the same size are listed by name, without regard to case.
by_name:
    CallCdecl(ctx, 0x84607, wcs_compare_nocase, NameText(a), NameText(b));
    ctx->eax = CompareResult(ctx->eax);
    return Ret(ctx);
by_path: {
    // The path of b is fetched first and kept in a host variable, because the next call returns
    // the path of a in the same register. Both texts must stay readable until the comparison.
    CallThiscall(ctx, 0x84620, object_path_name, b, 0u, 0u);
    const uint32_t path_b = ctx->eax;
    CallThiscall(ctx, 0x8462c, object_path_name, a, 0u, 0u);
    CallCdecl(ctx, 0x84635, wcs_compare_nocase, ctx->eax, path_b);
    ctx->eax = CompareResult(ctx->eax);
    return Ret(ctx);
}
}

namespace guest {
namespace {
// The 16-byte record list's destructor, laid out as the engine's own array destructor.
// The image gives no frame handler for it (0: the host frame handler, which passes every
// exception on).
// Line 503's report (text 0x2298ac, index + count above the count) compares the count with
// itself read again, as in every array destructor; it does not compare max.
constexpr DestructorSite kDestroyElem16{16, 0, 0x84b11, 0x84b2d, 0x84b3c, 0x84b56};
}  // namespace
}  // namespace guest

// this-call on an array of 16-byte records: removes them all and frees the storage.
GUEST_FUNCTION(0x84ad0, dyn_array_destroy_elem16_84ad0) { DynArrayDestructorBody(ctx, kDestroyElem16, kFromStart); }

// this-call on an iterator record {class, index}: starts it on the first object of class
// object204 or a subclass; eax = the record.
GUEST_FUNCTION(0x84b80, object204_iterator_begin) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    // The class is fetched on demand and stored as the record's first word, which the assertion
    // below then tests.
    ClassGetInline(ctx, kObject204Class, 0x84b9a, 0x84ba5);
    Write32(ctx->esi, ctx->eax);
    // Index -1 stands before the first object, so the step below can begin its search at index 0.
    // The caller's loop ends when this index reaches the object count.
    Write32(ctx->esi + 4, 0xFFFFFFFFu);
    if (Read32(ctx->esi) == 0) CallCdecl(ctx, 0x84bc8, guest_assert_fail, kIteratorExpression, kIteratorFile, 1067u);
    CallThiscall(ctx, 0x84bcf, object_iterator_next, ctx->esi);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (data, count): sorts the 16-byte records in place by texture_usage_compare; a
// quicksort with an explicit stack of 32 (low, high) pairs, selection below 9 records.
GUEST_FUNCTION(0x84be0, texture_usage_sort) {
    const uint32_t data = Arg(ctx, 0), count = Arg(ctx, 1);
    // With fewer than two records nothing is touched, neither the stack nor a register. It also
    // keeps count - 1 below from producing a last record in front of the data.
    if (S32(count) < 2) return Ret(ctx);
    Push(ctx, ctx->edi);
    ctx->esp -= 8 * kSortPairs;
    const uint32_t pairs = ctx->esp;
    Write32(pairs, data);
    // Both ends of a pair are addresses of records and the high end is included: ten records give
    // data and data + 144.
    Write32(pairs + 4, data + kRecordBytes * (count - 1));
    // The fill starts behind the first pair and covers the other 31, which is 62 words. It runs
    // through edi, ecx and eax as the guest instruction does, which is why edi is saved above.
    ctx->edi = pairs + 8;
    ctx->ecx = 2 * (kSortPairs - 1);
    ctx->eax = 0;
    GuestRepStos(ctx, 4);
    HostGuardEnter(ctx, kSortName);
    // Each comparison is a guest call that overwrites eax, so results are handed back as a signed
    // host value and the sort's own state is kept in host variables.
    const auto compare = [ctx](uint32_t return_address, uint32_t x, uint32_t y) {
        CallCdecl(ctx, return_address, texture_usage_compare, x, y);
        return S32(ctx->eax);
    };
    // The number of pairs waiting. The first one, the whole list, was written above.
    uint32_t top = 1;
    while (top > 0) {
        --top;
        uint32_t lo = Read32(pairs + 8 * top), hi = Read32(pairs + 8 * top + 4);
        for (;;) {
            // Counts both ends: data to data + 144 is 144 / 16 + 1 = 10 records.
            const uint32_t n = (hi - lo) / kRecordBytes + 1;
            if (n <= 8) {
                // Selection from the top: the largest record of the range is swapped to its end
                // and the range shrinks by one. Up to 8 records are finished here without pushing
                // a pair.
                while (hi > lo) {
                    uint32_t m = lo;
                    for (uint32_t r = lo + kRecordBytes; r <= hi; r += kRecordBytes) {
                        // Only a strictly greater record replaces the candidate, so among equals
                        // the one found first moves to the end. The sort as a whole does not keep
                        // the order of equal records.
                        if (compare(0x84c5a, r, m) > 0) m = r;
                        YieldCheck(ctx);
                    }
                    SwapRecords(m, hi);
                    hi -= kRecordBytes;
                    YieldCheck(ctx);
                }
                break;
            }
            // The middle record becomes the pivot and waits at lo during the partition; with ten
            // records that is record 5.
            SwapRecords(lo + kRecordBytes * (n / 2), lo);
            // i starts on the pivot and j one past the end, because both scans step before they
            // compare.
            uint32_t i = lo, j = hi + kRecordBytes;
            for (;;) {
                // Runs up over records not greater than the pivot. The bound is tested before the
                // comparison, so no record past hi is read; i may end at hi + 16.
                do {
                    i += kRecordBytes;
                    YieldCheck(ctx);
                } while (i <= hi && compare(0x84cd0, i, lo) <= 0);
                // Runs down over records not less than the pivot and stops at lo at the latest,
                // where the pivot itself lies.
                do {
                    j -= kRecordBytes;
                    YieldCheck(ctx);
                } while (j > lo && compare(0x84cf0, j, lo) >= 0);
                // Once the scans have crossed, records between j and i are equal to the pivot.
                // They are already in place and belong to neither remaining part.
                if (j < i) break;
                SwapRecords(i, j);
                YieldCheck(ctx);
            }
            // Record j is the last one that may stand before the pivot, so this swap puts the
            // pivot in its final place. If j is lo, it swaps the pivot with itself.
            SwapRecords(lo, j);
            // Stores a part for later. Callers push only parts of two or more records, so a popped
            // pair has low below high.
            const auto push_pair = [&](uint32_t low, uint32_t high) {
                // Pushing the larger part keeps at most about log2(count) pairs waiting, so
                // 32 pairs hold any count; the stop only guards the frame from a write past
                // its pairs and is never reached.
                if (top == kSortPairs) FailGuestState(ctx, 0x84be0, "texture sort stack full");
                Write32(pairs + 8 * top, low);
                Write32(pairs + 8 * top + 4, high);
                ++top;
            };
            // The byte spans are compared signed because an empty part gives -16. If the pivot
            // lands at record 3 of ten with i at 4, the left span is 32 and the right one 80: the
            // right part is pushed and the left one handled next.
            if (S32(j - kRecordBytes - lo) < S32(hi - i)) {
                if (i < hi) push_pair(i, hi);
                if (lo + kRecordBytes < j) {
                    hi = j - kRecordBytes;
                    continue;
                }
            } else {
                // The mirrored case: the left part is at least as large and waits while the loop
                // goes on with the right one.
                if (lo + kRecordBytes < j) push_pair(lo, j - kRecordBytes);
                if (i < hi) {
                    lo = i;
                    continue;
                }
            }
            // The smaller part had fewer than two records, so nothing remains in this range and
            // the next waiting pair is taken.
            break;
        }
        YieldCheck(ctx);
    }
    HostGuardLeave(ctx);
    ctx->esp += 8 * kSortPairs;
    ctx->edi = Pop(ctx);
    return Ret(ctx);
}

// Its guard's funclets: nothing reaches them, the host guard serves the routine.
GUEST_UNTRANSLATED_ENTRY(0x84dfc, texture_usage_sort_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x84e10, texture_usage_sort_unwind_funclet);

// this-call on a texture (the counted wide string to construct), ret 4: the name of the
// texture's format; eax = the string.
GUEST_FUNCTION(0x84ec0, texture_format_name) {
    const uint32_t texture = ctx->ecx, out = Arg(ctx, 0);
    // The starting target is the branch that looks at the second format byte. Formats above 10
    // keep it, and a table entry may lead there as well.
    uint32_t t = 0x84eda, jump = 0x84ed3;
    const uint8_t format = Read8(texture + kTextureFormat);
    if (format <= 10) t = JumpTableTarget(kFormatTable, format);
    if (t == 0x84eda) {  // the second format byte decides
        // The first byte gave no name by itself. A second byte above 10 gets the text of the last
        // case rather than a read past the table.
        const uint8_t second = Read8(texture + kTextureSecondFormat);
        jump = 0x84ee8;
        t = second > 10 ? 0x84fd7 : JumpTableTarget(kSecondFormatTable, second);
    }
    // Each target stands for one name text. A table value that matches none stops with the address
    // of the jump that produced it, held in jump.
    uint32_t text;
    switch (t) {
        case 0x84ef1: text = 0x2459b0; break;
        case 0x84f08: text = 0x2459a4; break;
        case 0x84f1f: text = 0x245998; break;
        case 0x84f36: text = 0x24598c; break;
        case 0x84f4d: text = 0x245980; break;
        case 0x84f64: text = 0x245974; break;
        case 0x84f7b: text = 0x245968; break;
        case 0x84f92: text = 0x24595c; break;
        case 0x84fa9: text = 0x245954; break;
        case 0x84fc0: text = 0x24594c; break;
        case 0x84fd7: text = 0x245948; break;
        default: return FailJumpTable(ctx, jump, t);
    }
    // The chosen return address lies 12 bytes into the branch that was taken: 0x84ef1 returns to
    // 0x84efd. The string is built in the caller's storage and the caller has to destroy it.
    CallThiscall(ctx, t + 0xc, wide_string_construct_text, out, text);
    ctx->eax = out;
    return Ret(ctx, 4);
}

namespace guest {
namespace {
// The handler's frame (ebp-based; this = the viewport's command interface in esi).
constexpr uint32_t kCmd = 8, kOut = 12;  // ebp + n: the argument slots; cmd advances in its own
// Each slot starts at ebp - n and runs up to the next smaller n. The token has 0xf4 - 0x74 = 128
// bytes, the screenshot name 0x8f4 - 0xf4 = 2048. kStrings is the lowest: three saved registers
// and the 0x9e4-byte frame put esp at exactly ebp - 0x9f0.
constexpr uint32_t kReportDevice = 0x20, kCheck = 0x50, kTraceEnd = 0x5c, kTraceDirection = 0x68,
                   kUrlText = 0x74, kToken = 0xf4, kShotName = 0x8f4, kShotMark = 0x900, kShotHeader = 0x940,
                   kSurfaceSet = 0x94c, kUnlinkedSet = 0x958, kUsageList = 0x964, kIterator = 0x96c,
                   kDeviceRecord = 0x9b0, kStrings = 0x9f0, kHandlerFrame = 0x9e4;  // ebp - n
// Wide characters, so the token fills its 128-byte slot completely; a larger limit would run into
// the URL text above it.
constexpr uint32_t kTokenChars = 64;
constexpr uint32_t kHandlerName = 0x245bb0, kActorExpression = 0x240380, kViewportFile = 0x245450;
constexpr uint32_t kRedirectMarker = 0x246560, kGlobalMask = 0x2c512c;
// Interface-relative fields: the viewport's field at +n lies at n - 44 from the interface.
constexpr uint32_t kIfClient = 24 - 44, kIfActor = 48 - 44, kIfInput = 52 - 44, kIfFirstObject = 88 - 44,
                   kIfDrawer = 92 - 44, kIfSwitch1 = 168 - 44, kIfSwitch2 = 172 - 44;
// Row n of the handler is entry n - 1 here. The order is also the order of the attempts, and the
// first match wins, so an entry can't be moved without renumbering the switch in RunCommandRow.
constexpr uint32_t kCommandWords[] = {0x246544, 0x24652c, 0x246500, 0x2464f0, 0x2464e0, 0x2464cc,
                                      0x2464b8, 0x2464a8, 0x246498, 0x24634c, 0x246318, 0x2462f0,
                                      0x2462d8, 0x2462cc, 0x2462c0, 0x2462ac, 0x2460e8, 0x245c0c};

// In the command routines esi holds the interface at +44 of the viewport, so the actor at +48 is
// read at +4. It is read anew at each use rather than kept across guest calls.
uint32_t Actor(GuestContext* ctx) { return Read32(ctx->esi + kIfActor); }
// The class of an object is at +36 and is itself an object with a name, so the same name lookup
// applies.
uint32_t ClassNameText(uint32_t object) { return NameText(Read32(object + 36)); }
uint32_t Logf(GuestContext* ctx, uint32_t ret, uint32_t device, uint32_t format) {
    CallCdecl(ctx, ret, output_device_logf, device, format);
    return ctx->eax;
}

// The status report up to the rounding of x: the string device built, the first lines
// written, z and y rounded and pushed.
void StatusReportStart(GuestContext* ctx) {
    // Builds the report in a string device in the frame and leaves two words on the guest stack
    // when it returns. StatusReportFinish must follow, since it adds the third and removes all
    // three.
    const uint32_t device = ctx->ebp - kReportDevice, actor = Actor(ctx);
    CallThiscall(ctx, 0x85800, wide_string_box_construct, device, kEmptyText);
    CallCdecl(ctx, 0x85815, output_device_logf, device, 0x24647cu, Read32(ctx->ebp + kCmd));
    // The first conversion's result has to be saved before the second one overwrites eax. The text
    // converted first becomes the later of the two format arguments.
    CallCdecl(ctx, 0x85823, ansi_to_wide_temp, 0x246470u);
    const uint32_t second = ctx->eax;
    CallCdecl(ctx, 0x85831, ansi_to_wide_temp, 0x2318b4u);
    CallCdecl(ctx, 0x85843, output_device_logf, device, 0x246448u, ctx->eax, second);
    CallCdecl(ctx, 0x8585f, output_device_logf, device, 0x24641cu, ClassNameText(actor));
    const uint32_t url = ctx->ebp - kUrlText, level = Read32(actor + 508);
    // url_to_text takes (result, force flag): the URL as it stands.
    CallThiscall(ctx, 0x85878, url_to_text, level + 60, url, 0u);
    // A counted string with count 0 may have no buffer, so the shared empty text stands in. The
    // same test guards each counted string printed below.
    CallCdecl(ctx, 0x858a0, output_device_logf, device, 0x246400u, Read32(url + 4) != 0 ? Read32(url) : kEmptyText);
    CallThiscall(ctx, 0x858ad, wide_string_destroy, url);
    // Format arguments are pushed from last to first, so z (+628) goes before y (+624). They stay
    // on the stack for the log call in StatusReportFinish.
    Push(ctx, FpuToInt32(ctx, ReadF32(Actor(ctx) + 628)));
    Push(ctx, FpuToInt32(ctx, ReadF32(Actor(ctx) + 624)));
}

// From the rounding of x to the report's end.
void StatusReportFinish(GuestContext* ctx) {
    // Everything is found again from ebp and esi, nothing is passed in host variables, so the
    // guest entry below can begin at this point.
    const uint32_t device = ctx->ebp - kReportDevice;
    Push(ctx, FpuToInt32(ctx, ReadF32(Actor(ctx) + 620)));
    // Only the device and the format are passed here; x, y and z already lie right behind them on
    // the stack and serve as the format's arguments. The next line takes their 12 bytes off.
    CallCdecl(ctx, 0x85930, output_device_logf, device, 0x2463d0u);
    ctx->esp += 12;
    // Two steps that may both be absent: the holder at +504 and its object at +1724. Either being
    // zero gives the single line for nothing held, otherwise the class name and the byte at +1092
    // are shown.
    const uint32_t holder = Read32(Actor(ctx) + 504);
    const uint32_t o = holder != 0 ? Read32(holder + 1724) : 0;
    if (o == 0) {
        Logf(ctx, 0x85958, device, 0x2463a8);
    } else {
        CallCdecl(ctx, 0x85972, output_device_logf, device, 0x246380u, ClassNameText(o));
        CallCdecl(ctx, 0x85989, output_device_logf, device, 0x246358u, static_cast<uint32_t>(Read8(o + 1092)));
    }
    const uint32_t text = Read32(device + 8) != 0 ? Read32(device + 4) : kEmptyText;
    // The whole report goes to the command's output device in one write, after all lines have been
    // gathered in the string.
    CallThiscall(ctx, 0x859a9, output_device_log, Read32(ctx->ebp + kOut), text);
    CallCdecl(ctx, 0x859b4, noop_function, Read32(device + 8) != 0 ? Read32(device + 4) : kEmptyText);
    // The string lies at +4 of the device record, with its data word there and the count at +8, so
    // the destroy call gets device + 4.
    CallThiscall(ctx, 0x859c0, wide_string_destroy, device + 4);
}

// Screenshots.
constexpr uint32_t kFileManager = 0x2961a4, kShotErrorDevice = 0x296198, kMemStack = 0x2c2eec;
// Numbers 0 to 9999 are tried.
constexpr uint32_t kNumberedFormat = 0x24632c, kNamedFormat = 0x246308, kShotNumbers = 10000;
constexpr uint32_t kIfWidth = 120 - 44, kIfHeight = 124 - 44;

// The callers below take a negative result to mean that no file of that name exists.
int32_t FileSize(GuestContext* ctx, uint32_t ret, uint32_t name) {
    const uint32_t files = Read32(kFileManager);
    CallThiscall(ctx, ret, VirtualTarget(files, 8 / 4), files, name);
    return S32(ctx->eax);
}

// Writes the viewport's picture to the named file as a 24-bit bottom-up bitmap. Rows are
// padded to 4 bytes, as the format requires, and the padding is counted in both sizes;
// a row of 3-byte pixels that fills whole words (640 wide among them) has none.
void WriteScreenshot(GuestContext* ctx) {
    const uint32_t name = ctx->ebp - kShotName, mark = ctx->ebp - kShotMark, header = ctx->ebp - kShotHeader;
    const uint32_t w = Read32(ctx->esi + kIfWidth), h = Read32(ctx->esi + kIfHeight);
    // Saves the memory stack's words +0 and +12 together with its address. Restoring them at the
    // end gives back the pixel buffer, also when the file could not be opened.
    Write32(mark, kMemStack);
    Write32(mark + 4, Read32(kMemStack));
    Write32(mark + 8, Read32(kMemStack + 12));
    // Room for w * h pixels of 4 bytes each. The buffer lives only until the mark is restored.
    CallCdecl(ctx, 0x85b60, mem_stack_operator_new, 4u, kMemStack, w * h, 8u);
    const uint32_t pixels = ctx->eax, drawer = Read32(ctx->esi + kIfDrawer);
    // The drawer fills the buffer for the viewport itself, hence esi - 44. This comes before the
    // file is opened, so the picture is taken even if opening then fails.
    CallThiscall(ctx, 0x85b80, VirtualTarget(drawer, 200 / 4), drawer, ctx->esi - 44, pixels, 0u, w, h);
    const uint32_t files = Read32(kFileManager);
    CallThiscall(ctx, 0x85b9c, VirtualTarget(files, 4 / 4), files, name, 0u, Read32(kShotErrorDevice));
    const uint32_t writer = ctx->eax;
    if (writer != 0) {
        // The negation modulo 4 gives the bytes missing to a whole word. For w = 5 a row has 15
        // bytes and 1 of padding; with h = 4 the data takes 64 bytes and the file 118.
        const uint32_t padding = (0u - 3 * w) & 3, data_size = (3 * w + padding) * h;
        const auto write = [&](uint32_t ret, uint32_t address, uint32_t count) {
            CallThiscall(ctx, ret, VirtualTarget(writer, 4 / 4), writer, address, count);
        };
        // The two letters BM in little-endian order. The file header is 14 bytes and the
        // information header 40, so the pixels start at 54.
        Write16(header + 0, 0x4D42);
        Write32(header + 2, data_size + 54);
        Write32(header + 6, 0);
        Write32(header + 10, 54);
        write(0x85bd0, header, 14);
        // The same buffer is used again for the information header, which is only correct because
        // the first 14 bytes have already been written out.
        Write32(header + 0, 40);
        Write32(header + 4, w);
        Write32(header + 8, h);
        Write16(header + 12, 1);
        Write16(header + 14, 24);
        Write32(header + 16, 0);
        Write32(header + 20, data_size);
        for (uint32_t k = 24; k < 40; k += 4) Write32(header + k, 0);
        write(0x85c20, header, 40);
        // Placed behind the 40 header bytes and still inside the 64-byte slot, so the rows can
        // take their padding from here.
        Write32(header + 40, 0);  // the padding's zero bytes
        // A positive height in the header means the bottom row comes first, so rows are written
        // from h - 1 down to 0. With a height of 0 the signed start is -1 and no row is written.
        for (int32_t y = S32(h - 1); y >= 0; --y) {
            for (uint32_t x = 0; S32(x) < S32(w); ++x) {
                // Pixels take 4 bytes in memory and 3 in the file; the fourth byte of each is left
                // out.
                write(0x85c60, pixels + (static_cast<uint32_t>(y) * w + x) * 4, 3);
                YieldCheck(ctx);
            }
            if (padding != 0) write(0x85c78, header + 40, padding);
            YieldCheck(ctx);
        }
        CallThiscall(ctx, 0x85c90, VirtualTarget(writer, 0), writer, 1u);
    }
    CallThiscall(ctx, 0x85ca0, saved_value_restore, mark);
}

void NumberedScreenshot(GuestContext* ctx) {
    const uint32_t name = ctx->ebp - kShotName;
    // Takes the lowest free number: with files 0 and 1 present, the loop stops at 2 and leaves
    // that name in the frame's buffer for WriteScreenshot.
    for (uint32_t i = 0; i < kShotNumbers; ++i) {
        CallCdecl(ctx, 0x85a40, wcs_format_1024, name, kNumberedFormat, i);
        if (FileSize(ctx, 0x85a50, name) < 0) break;
        YieldCheck(ctx);
    }
    // The loop also ends when all numbers are used up, with the last taken name in the buffer.
    // Asking again tells the two endings apart and keeps that file from being replaced.
    if (FileSize(ctx, 0x85a70, name) >= 0) return;  // every number taken
    WriteScreenshot(ctx);
}

void NamedScreenshot(GuestContext* ctx) {
    const uint32_t name = ctx->ebp - kShotName;
    // The rest of the command text, after the matched word, becomes part of the file name.
    CallCdecl(ctx, 0x85aa0, wcs_format_1024, name, kNamedFormat, Read32(ctx->ebp + kCmd));
    if (FileSize(ctx, 0x85ab0, name) >= 0) return;  // never overwritten
    WriteScreenshot(ctx);
}

// Texture statistics.
constexpr uint32_t kObjectData = 0x38511c, kObjectCount = 0x385120;

// The usage record of a texture, appended zero-filled when the list has none.
uint32_t UsageRecord(GuestContext* ctx, uint32_t texture, bool append) {
    // A record is 16 bytes: the texture, the number of surfaces using it, and two mesh counts at
    // +8 and +12. The search is linear, so each texture has one record.
    const uint32_t list = ctx->ebp - kUsageList;
    for (uint32_t i = 0; S32(i) < S32(Read32(list + 4)); ++i) {
        const uint32_t r = Read32(list) + 16 * i;
        if (Read32(r) == texture) return r;
        YieldCheck(ctx);
    }
    if (!append) return 0;
    CallThiscall(ctx, 0x86000, dyn_array_add_zeroed, list, 16u, 1u, 0u);
    // The list's data word is read after the append, because growing the array may move it. For
    // the same reason a returned record address is good only until the next append.
    const uint32_t r = Read32(list) + 16 * ctx->eax;
    Write32(r, texture);
    return r;
}

// The model an actor's surfaces come from: the level's for a level-geometry actor.
uint32_t ActorModel(GuestContext* ctx, uint32_t a, uint32_t ret) {
    // An actor of the class or a subclass takes the level's model (+508, then +140), others their
    // own at +820, which may be 0. The caller must test the result. ret and ret + 8 are the two
    // return addresses.
    CallCdecl(ctx, ret, class_get_actor1848);
    CallThiscall(ctx, ret + 8, class_is_a, a, ctx->eax);
    return ctx->eax != 0 ? Read32(Read32(a + 508) + 140) : Read32(a + 820);
}

void TextureStatistics(GuestContext* ctx) {
    // This command also changes the level: the second pass clears surface references. The passes
    // depend on their order, since that one needs the complete surface set and the sort needs the
    // complete usage list.
    const uint32_t surfaces = ctx->ebp - kSurfaceSet, unlinked = ctx->ebp - kUnlinkedSet,
                   usage = ctx->ebp - kUsageList, log = Read32(kLogDevice);
    const uint32_t arrays[] = {surfaces, unlinked, usage};
    // Data, count and max are cleared before the unwind actions are set, so an early exception
    // meets valid empty arrays.
    for (uint32_t a : arrays) Write32(a, 0), Write32(a + 4, 0), Write32(a + 8, 0);
    // The live arrays are destroyed also when an exception leaves the command.
    HostUnwindActionEnter(ctx, 0x11780, surfaces);
    // Actions are entered in the order of the arrays and dropped together before the ordinary
    // destroy calls at the end. The addresses are those of the matching array destructors.
    HostUnwindActionEnter(ctx, 0x11780, unlinked);
    HostUnwindActionEnter(ctx, 0x84ad0, usage);
    const uint32_t level = Read32(Actor(ctx) + 508);
    // 1. The level's textures.
    for (uint32_t i = 0; S32(i) < S32(Read32(level + 44)); ++i) {
        const uint32_t a = Read32(Read32(level + 40) + 4 * i);
        if (a != 0) {
            // The model is looked up even for an actor with a mesh, but its surfaces count only
            // when there is no mesh.
            const uint32_t m = ActorModel(ctx, a, 0x86020);
            const uint32_t mesh = Read32(a + 776);
            if (m != 0 && mesh == 0) {
                for (uint32_t k = 0; S32(k) < S32(Read32(m + 156)); ++k) {
                    const uint32_t surface = Read32(m + 152) + 64 * k;
                    if (Read32(surface) != 0) {
                        // The array routine takes the address of a value, so the surface's address
                        // goes through a frame word. The slot belongs to the name strings, which
                        // are not built until the listing.
                        Write32(ctx->ebp - kStrings, surface);
                        CallThiscall(ctx, 0x86040, dyn_array_add_unique_4, surfaces, ctx->ebp - kStrings);
                        const uint32_t r = UsageRecord(ctx, Read32(surface), true);
                        // Counts once per surface and per actor: a texture on two surfaces gets 2,
                        // and a model reached through two actors is counted twice although the
                        // surface set holds each surface once.
                        Write32(r + 4, Read32(r + 4) + 1);
                    }
                    YieldCheck(ctx);
                }
            }
            if (mesh != 0) {
                // The mesh's entries are 20 bytes with the texture at +4. Each entry counts, so a
                // texture used in two entries of one mesh adds 2.
                for (uint32_t j = 0; S32(j) < S32(Read32(mesh + 96)); ++j) {
                    const uint32_t texture = Read32(Read32(mesh + 92) + 20 * j + 4);
                    if (texture != 0) {
                        const uint32_t r = UsageRecord(ctx, texture, true);
                        CallCdecl(ctx, 0x86060, class_get_actor1172_b);
                        CallThiscall(ctx, 0x86068, class_is_a, a, ctx->eax);
                        // Actors of this class or a subclass count at +8, other mesh actors at
                        // +12. The totals below treat the two differently.
                        const uint32_t field = ctx->eax != 0 ? 8 : 12;
                        Write32(r + field, Read32(r + field) + 1);
                    } else {
                        // An entry without a texture adds no record; it is logged with the mesh's
                        // path, the actor's path and the entry's index.
                        CallThiscall(ctx, 0x86080, object_path_name, a, 0u, 0u);
                        const uint32_t actor_path = ctx->eax;
                        CallThiscall(ctx, 0x86088, object_path_name, mesh, 0u, 0u);
                        CallCdecl(ctx, 0x86098, output_device_logf, log, 0x246090u, ctx->eax, actor_path, j);
                    }
                    YieldCheck(ctx);
                }
            }
        }
        YieldCheck(ctx);
    }
    // 2. Unlinking the references to surfaces nobody counted.
    for (uint32_t i = 0; S32(i) < S32(Read32(level + 44)); ++i) {
        // This pass starts only after all actors have been seen. Run together with the first, it
        // would clear references to surfaces that a later actor still adds.
        const uint32_t a = Read32(Read32(level + 40) + 4 * i);
        if (a != 0) {
            CallCdecl(ctx, 0x860a0, class_get_actor1848);
            CallThiscall(ctx, 0x860a8, class_is_a, a, ctx->eax);
            uint32_t m = 0;
            if (ctx->eax != 0) {
                m = Read32(level + 140);
            } else {
                CallCdecl(ctx, 0x860b0, class_get_actor2044);
                CallThiscall(ctx, 0x860b8, class_is_a, a, ctx->eax);
                // Actors of the second class keep m at 0 and are passed over; the remaining ones
                // use their own model.
                if (ctx->eax == 0) m = Read32(a + 820);
            }
            // The model's +84 leads to an object with 912-byte elements at +40 and their count at
            // +44; each element's surface reference is at +824.
            const uint32_t link = m != 0 ? Read32(m + 84) : 0;
            if (link != 0 && Read32(link + 44) != 0) {
                for (uint32_t k = 0; S32(k) < S32(Read32(link + 44)); ++k) {
                    const uint32_t element = Read32(link + 40) + 912 * k;
                    if (Read32(element + 824) != 0) {
                        CallThiscall(ctx, 0x860e0, dyn_array_index_of_dword, surfaces, element + 824);
                        if (ctx->eax == 0xFFFFFFFFu) {
                            // The address is recorded before the word is cleared. The array
                            // routine reads the value through that same word, so the other order
                            // would record 0.
                            CallThiscall(ctx, 0x860f0, dyn_array_add_unique_4, unlinked, element + 824);
                            Write32(element + 824, 0);
                        }
                    }
                    YieldCheck(ctx);
                }
            }
        }
        YieldCheck(ctx);
    }
    // 3. The render device's textures.
    const uint32_t iterator = ctx->ebp - kIterator, record = ctx->ebp - kDeviceRecord;
    CallThiscall(ctx, 0x86110, object204_iterator_begin, iterator);
    // Both the index and the object count are read again each time round, since the calls inside
    // run guest code that may change them.
    while (S32(Read32(iterator + 4)) < S32(Read32(kObjectCount))) {
        const uint32_t o = Read32(Read32(kObjectData) + 4 * Read32(iterator + 4));
        const uint32_t drawer = Read32(ctx->esi + kIfDrawer);
        CallThiscall(ctx, 0x86130, VirtualTarget(o, 88 / 4), o, record, Read32(ctx->esi + 200 - 44),
                     Read32(ctx->esi + 204 - 44), 0xFFFFFFFFu, drawer);
        // The first object call fills the record, the drawer is asked with it, and the object gets
        // the same record back afterwards. The drawer's answer is saved before that last call
        // overwrites eax.
        CallThiscall(ctx, 0x86140, VirtualTarget(drawer, 232 / 4), drawer, record);
        const uint32_t r = ctx->eax;
        CallThiscall(ctx, 0x86150, VirtualTarget(o, 92 / 4), o, record);
        // A texture the drawer answers for but no actor uses gets a new record with -1 as its
        // surface count. Being negative, it fails the tests for use below and falls into the
        // remaining total.
        if (r != 0 && UsageRecord(ctx, o, false) == 0) Write32(UsageRecord(ctx, o, true) + 4, 0xFFFFFFFFu);
        CallThiscall(ctx, 0x86168, object_iterator_next, iterator);
        YieldCheck(ctx);
    }
    // 4, 5. The sort.
    Write32(kSortMode, 0);
    CallCdecl(ctx, 0x86180, parse_int_value, Read32(ctx->ebp + kCmd), 0x24607cu, kSortMode);
    CallCdecl(ctx, 0x86190, texture_usage_sort, Read32(usage), Read32(usage + 4));
    // 6, 7. The lines.
    Logf(ctx, 0x861a0, log, 0x24605c);
    Logf(ctx, 0x861a8, log, 0x245fc8);
    Logf(ctx, 0x861b0, log, 0x245f30);
    // Names ending in 0 sum the sizes from level 0 on, names ending in 1 those from level 1 on.
    uint32_t all0 = 0, all1 = 0, used0 = 0, used1 = 0, mesh0 = 0, mesh1 = 0, rest0 = 0, rest1 = 0;
    // Five strings of 12 bytes each, 60 in all, inside the 64 bytes between kStrings and
    // kDeviceRecord.
    const uint32_t s0 = ctx->ebp - kStrings, s1 = s0 + 12, s2 = s0 + 24, s3 = s0 + 36, format_name = s0 + 48;
    for (uint32_t i = 0; S32(i) < S32(Read32(usage + 4)); ++i) {
        const uint32_t r = Read32(usage) + 16 * i, t = Read32(r);
        if (t == 0) Logf(ctx, 0x861d0, Read32(kErrorDevice), 0x245eec);
        CallCdecl(ctx, 0x861e0, image_levels_byte_size, t, 0u);
        const uint32_t size0 = ctx->eax;
        // The same chain without its top level: at one byte per texel, 256 x 256 with two levels
        // gives 81920 and 16384. A chain of one level gives the same value twice.
        CallCdecl(ctx, 0x861f0, image_levels_byte_size, t, 1u);
        const uint32_t size1 = ctx->eax;
        all0 += size0, all1 += size1;
        // Each texture goes to exactly one group, so the three group totals add up to the overall
        // one. A texture with counts at +4 or +8 stays in the first group even if +12 is set too.
        if (S32(Read32(r + 4)) > 0 || S32(Read32(r + 8)) > 0) {
            used0 += size0, used1 += size1;
        } else if (S32(Read32(r + 12)) >= 1) {
            mesh0 += size0, mesh1 += size1;
        } else {
            rest0 += size0, rest1 += size1;
        }
        uint32_t name;
        bool built = false;
        // Sorted by path, the line shows the full path. Otherwise it shows the texture's own name
        // first, followed by the path of the object at +24 between two fixed texts.
        if (Read32(kSortMode) == 1) {
            CallThiscall(ctx, 0x86210, object_path_name, t, 0u, 0u);
            name = ctx->eax;
        } else {
            CallThiscall(ctx, 0x86220, wide_string_construct_text, s0, NameText(t));
            // Each step writes its result to the next string and leaves its source alone, so all
            // four strings exist afterwards and all four must be destroyed.
            CallThiscall(ctx, 0x86228, wide_string_concat_text, s0, s1, 0x245ee8u);
            CallThiscall(ctx, 0x86230, object_path_name, Read32(t + 24), 0u, 0u);
            CallThiscall(ctx, 0x86238, wide_string_concat_text, s1, s2, ctx->eax);
            CallThiscall(ctx, 0x86240, wide_string_concat_text, s2, s3, 0x22fae0u);
            name = Read32(s3 + 4) != 0 ? Read32(s3) : kEmptyText;
            built = true;
        }
        const uint32_t flags = Read32(t + 144);
        const uint32_t mark_a = (flags & 0x40) ? 0x245ee4 : 0x245ee0, mark_b = (flags & 0x100) ? 0x245ee4 : 0x245ee0,
                       mark_c = (flags & 0x80) ? 0x245ee4 : 0x245ee0;
        // Format 6 takes the count of the second chain (188 + 4), other formats that of the first
        // (176 + 4).
        const uint32_t levels = Read32(t + (Read8(t + 40) == 6 ? 192 : 180));
        // The choice is the other way round from the three flag marks: a chain of more than one
        // level gets the text that a clear flag gets.
        const uint32_t mark_d = S32(levels) > 1 ? 0x245ee0 : 0x245ee4;
        CallThiscall(ctx, 0x86260, texture_format_name, t, format_name);
        const uint32_t format_text = Read32(format_name + 4) != 0 ? Read32(format_name) : kEmptyText;
        CallCdecl(ctx, 0x862a0, output_device_logf, log, 0x245e70u, Read32(r + 4), Read32(r + 8), Read32(r + 12),
                  Read32(t + 52), Read32(t + 56), format_text, mark_d, mark_c, mark_b, mark_a, size0, size1,
                  static_cast<uint32_t>(Read8(t + 148)), name);
        // Only now, since format_text may point into this string. The same holds for the name and
        // the strings destroyed below.
        CallThiscall(ctx, 0x862b0, wide_string_destroy, format_name);
        if (built) {
            const uint32_t strings[] = {s3, s2, s1, s0};
            for (uint32_t str : strings) CallThiscall(ctx, 0x862c0, wide_string_destroy, str);
        }
        YieldCheck(ctx);
    }
    // 8. The totals.
    Logf(ctx, 0x862e0, log, kEmptyText);
    CallCdecl(ctx, 0x862f0, output_device_logf, log, 0x245df8u, all0, all1);
    Logf(ctx, 0x862f8, log, kEmptyText);
    Logf(ctx, 0x86300, log, 0x245db0);
    CallCdecl(ctx, 0x86310, output_device_logf, log, 0x245d28u, used0, used1);
    CallCdecl(ctx, 0x86320, output_device_logf, log, 0x245c98u, mesh0, mesh1);
    CallCdecl(ctx, 0x86330, output_device_logf, log, 0x245c30u, rest0, rest1);
    // 9. The arrays.
    HostUnwindActionLeave(ctx);
    // All three actions are dropped before the first destroy call, so an exception from one of
    // those calls can't destroy an array a second time.
    HostUnwindActionLeave(ctx);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x86340, dyn_array_destroy_elem16_84ad0, usage);
    CallThiscall(ctx, 0x86348, dyn_array_destroy_elem4, unlinked);
    CallThiscall(ctx, 0x86350, dyn_array_destroy_elem4, surfaces);
}

void ViewTrace(GuestContext* ctx) {
    const uint32_t result = ctx->ebp - kCheck, end = ctx->ebp - kTraceEnd, d = ctx->ebp - kTraceDirection;
    const uint32_t log = Read32(kLogDevice);
    CallThiscall(ctx, 0x86410, check_result_init, result, 0u, 0u);
    Logf(ctx, 0x8641f, log, 0x246294);
    const uint32_t actor = Actor(ctx);
    CallThiscall(ctx, 0x86436, coords48_from_rotator, actor + 1344, d);
    // The length of the trace is a float in guest memory; the end point is the actor's position
    // plus the direction times this length.
    const double k = ReadF32(0x22a3ec);
    // For x and y the product is rounded to float before the addition, for z it stays in double
    // until the sum is stored. The three lines can't be folded into one loop without changing low
    // bits.
    WriteF32(end + 0, static_cast<float>(ReadF32(actor + 620) + static_cast<float>(ReadF32(d + 0) * k)));
    WriteF32(end + 4, static_cast<float>(ReadF32(actor + 624) + static_cast<float>(ReadF32(d + 4) * k)));
    WriteF32(end + 8, static_cast<float>(ReadF32(actor + 628) + ReadF32(d + 8) * k));
    const uint32_t level = Read32(actor + 508);
    // The level's trace gets the end point before the start point, which is the actor's position
    // at +620.
    CallThiscall(ctx, 0x86490, VirtualTarget(level, 192 / 4), level, result, actor, end, actor + 620, 4u, 0u, 0u,
                 0u, 0u);
    // The object that was hit, or 0. Each outcome that stops the trace early logs its own line,
    // except a zero node address.
    const uint32_t hit = Read32(result + 4);
    if (hit == 0) {
        Logf(ctx, 0x864a8, log, 0x2460fc);
        return;
    }
    CallCdecl(ctx, 0x864b5, class_get_actor1848);
    CallThiscall(ctx, 0x864c0, class_is_a, hit, ctx->eax);
    if (ctx->eax == 0) {
        Logf(ctx, 0x865e0, log, 0x246120);
        return;
    }
    Logf(ctx, 0x864d4, log, 0x246270);
    // The index of the node that was hit; -1 means that the hit names none, so it must be tested
    // before it is used as an offset.
    const uint32_t item = Read32(result + 40);
    if (item == 0xFFFFFFFFu) {
        Logf(ctx, 0x864ec, log, 0x246170);
        return;
    }
    const uint32_t model = Read32(level + 140);
    // Nodes are 72 bytes and surfaces 64: node 2 lies at +144, and a surface index of 3 at its +28
    // leads to +192 of the surface data.
    const uint32_t node = Read32(model + 88) + 72 * item;
    if (node == 0) return;
    const uint32_t s = Read32(node + 28);
    const uint32_t surface = Read32(model + 152) + 64 * s;
    // Values shown when there is no surface: -1 and no flag text. Bit 0x200000 of the surface's
    // flags selects the extra text.
    uint32_t v = 0xFFFFFFFFu, flag_text = kEmptyText;
    if (surface != 0) {
        v = Read32(surface + 24);
        if (Read32(surface + 4) & 0x200000) flag_text = 0x24625c;
    }
    CallCdecl(ctx, 0x8655a, output_device_logf, log, 0x24621cu, flag_text, s, v);
    CallCdecl(ctx, 0x86578, output_device_logf, log, 0x2461d0u, static_cast<uint32_t>(Read8(node + 58)),
              static_cast<uint32_t>(Read8(node + 68)));
    CallCdecl(ctx, 0x86596, output_device_logf, log, 0x2461a0u, static_cast<uint32_t>(Read8(node + 57)),
              static_cast<uint32_t>(Read8(node + 56)));
}

void ActorSearch(GuestContext* ctx) {
    // A non-zero mask makes the search do nothing, yet the command still counts as handled.
    if (Read32(kGlobalMask) != 0) return;
    const uint32_t log = Read32(kLogDevice);
    CallCdecl(ctx, 0x86850, output_device_logf, log, 0x245bd0u, Read32(ctx->ebp + kCmd));
    const uint32_t level = Read32(Actor(ctx) + 508);
    for (uint32_t i = 0; S32(i) < S32(Read32(level + 44)); ++i) {
        const uint32_t a = Read32(Read32(level + 40) + 4 * i);
        // Actors without a mesh are skipped: the text is looked for in the path of the mesh, while
        // the line printed is the path of the actor.
        if (a != 0 && Read32(a + 776) != 0) {
            CallThiscall(ctx, 0x86890, object_path_name, Read32(a + 776), 0u, 0u);
            CallCdecl(ctx, 0x8689c, wcs_find_substring, ctx->eax, Read32(ctx->ebp + kCmd));
            if (ctx->eax != 0) {
                CallThiscall(ctx, 0x868b0, object_path_name, a, 0u, 0u);
                CallCdecl(ctx, 0x868c2, output_device_logf, log, 0x229994u, ctx->eax);
            }
        }
        YieldCheck(ctx);
    }
}

// The command rows; eax = the handler's result.
void RunCommandRow(GuestContext* ctx, int row) {
    // Every row ends with a result of 1, so a command with a bad number or a missing name is still
    // taken and is not offered to the input or the parent class.
    const uint32_t actor = Actor(ctx);
    switch (row) {
        // Flips between 0 and 1; any other non-zero value becomes 0.
        case 1: Write32(ctx->esi + kIfSwitch1, Read32(ctx->esi + kIfSwitch1) == 0 ? 1 : 0); break;
        case 2:
        case 3: Write32(ctx->esi + kIfSwitch2, Read32(ctx->esi + kIfSwitch2) == 0 ? 1 : 0); break;
        case 4: Logf(ctx, 0x85770, Read32(ctx->ebp + kOut), 0x2365c8); break;
        case 5:
        case 6:
        // These words are recognised and have no effect. Their cases still matter, because the
        // match keeps the words from being passed on.
        case 7: break;
        case 8: {
            const uint32_t level = Read32(actor + 508);
            for (uint32_t i = 0; S32(i) < S32(Read32(level + 44)); ++i) {
                const uint32_t a = Read32(Read32(level + 40) + 4 * i);
                // Clears bit 1 of the word at +40 in each actor of the level and leaves the other
                // bits. Empty places in the actor list are skipped.
                if (a != 0) Write32(a + 40, Read32(a + 40) & ~2u);
                YieldCheck(ctx);
            }
            break;
        }
        case 9:
            StatusReportStart(ctx);
            StatusReportFinish(ctx);
            break;
        case 10: NumberedScreenshot(ctx); break;
        case 11: NamedScreenshot(ctx); break;
        case 17: TextureStatistics(ctx); break;
        // Rows 12 and 13 set and clear the same bit, 8, of the actor's word at +2520.
        case 12: Write32(actor + 2520, Read32(actor + 2520) | 8); break;
        case 13: Write32(actor + 2520, Read32(actor + 2520) & ~8u); break;
        case 14: {
            CallCdecl(ctx, 0x85dd0, wcs_to_int, Read32(ctx->ebp + kCmd));
            // Numbers outside 1 to 20 leave the view mode as it was. The actor is read again
            // because a guest call came in between.
            if (S32(ctx->eax) >= 1 && S32(ctx->eax) <= 20) Write32(Actor(ctx) + 2524, ctx->eax);
            break;
        }
        case 15: {
            // Takes the address of the command slot, as the word parser does, so the slot can move
            // past the token. Without a token no file is run.
            CallCdecl(ctx, 0x85e10, parse_token, ctx->ebp + kCmd, ctx->ebp - kToken, kTokenChars);
            if (ctx->eax != 0)
                CallThiscall(ctx, 0x85e2a, viewport_run_command_file, ctx->esi - 44, ctx->ebp - kToken,
                             Read32(ctx->ebp + kOut));
            break;
        }
        case 16: ViewTrace(ctx); break;
        case 18: ActorSearch(ctx); break;
    }
    ctx->eax = 1;
}

void HandlerLeave(GuestContext* ctx) {
    // Uses ebp alone, so it works whatever esp is at that moment. The result must already be in
    // eax; the registers come back in the reverse order of the handler's pushes, and the caller
    // then does the ret.
    HostGuardLeave(ctx);
    ctx->esp = ctx->ebp - 12;
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
}
}  // namespace
}  // namespace guest

// this-call on the viewport's command interface (cmd, out), ret 8: eax = 1 when the
// viewport, one of its objects, its own words, its input or its parent class took the
// command, 0 otherwise; a redirect returns the second viewport's result.
GUEST_FUNCTION(0x85600, object296_a_exec_command) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    // From here on esi is the interface, not the viewport; calls that need the viewport itself
    // pass esi - 44.
    ctx->esi = ctx->ecx;
    ctx->esp -= kHandlerFrame;
    HostGuardEnter(ctx, kHandlerName);
    if (Actor(ctx) == 0) {
        CallCdecl(ctx, 0x8563a, guest_assert_fail, kActorExpression, kViewportFile, 670u);
        // The actor is read again by the commands: should the report return without one, the
        // actor commands would write its words at address 0 + their offsets.
        if (Actor(ctx) == 0) FailGuestState(ctx, 0x85600, "object296_a_exec_command: the viewport has no actor");
    }
    {
        const uint32_t client = Read32(ctx->esi + kIfClient);
        // The marker is looked for only when the client has more than one viewport, so the second
        // entry of its list exists when it is read below.
        if (S32(Read32(client + 48)) > 1) {
            CallCdecl(ctx, 0x85661, wcs_find_substring, Read32(ctx->ebp + kCmd), kRedirectMarker);
            if (ctx->eax != 0) {
                // Entry 1 of the client's viewport list, moved on by 44 to its command interface.
                const uint32_t second = Read32(Read32(client + 44) + 4) + 44;
                // The second viewport gets the text from 16 bytes, or 8 wide characters, past the
                // marker's start. A marker at character 3 passes on the command from character 11,
                // and what stood before it is dropped.
                CallThiscall(ctx, 0x85687, VirtualTarget(second, 0), second, ctx->eax + 16, Read32(ctx->ebp + kOut));
                HandlerLeave(ctx);
                return Ret(ctx, 8);
            }
        }
    }
    constexpr uint32_t kSubsystemObjects[] = {kIfFirstObject, kIfDrawer};
    // These two objects see the whole command before the viewport's own words do, so they can take
    // a word that is also in the table. Either may be absent.
    for (uint32_t field : kSubsystemObjects) {
        const uint32_t object = Read32(ctx->esi + field);
        if (object == 0) continue;
        CallThiscall(ctx, field == kIfFirstObject ? 0x856a8 : 0x856c4, VirtualTarget(object + 40, 0), object + 40,
                     Read32(ctx->ebp + kCmd), Read32(ctx->ebp + kOut));
        if (ctx->eax != 0) {
            ctx->eax = 1;
            HandlerLeave(ctx);
            return Ret(ctx, 8);
        }
    }
    for (int row = 1; row <= 18; ++row) {
        // The parser gets the address of the slot holding cmd, so after a match the slot can stand
        // behind the word and the row reads its arguments there.
        CallCdecl(ctx, 0x856e0 + 8 * static_cast<uint32_t>(row), parse_command_word, ctx->ebp + kCmd,
                  kCommandWords[row - 1]);
        if (ctx->eax != 0) {
            RunCommandRow(ctx, row);
            HandlerLeave(ctx);
            return Ret(ctx, 8);
        }
    }
    {
        // The input object comes after the viewport's own words and also receives the actor.
        // Without an input object the command goes straight to the parent class.
        const uint32_t input = Read32(ctx->esi + kIfInput);
        if (input != 0) {
            CallThiscall(ctx, 0x869a0, VirtualTarget(input, 76 / 4), input, Read32(ctx->ebp + kCmd),
                         Read32(ctx->ebp + kOut), Actor(ctx));
            if (ctx->eax != 0) {
                ctx->eax = 1;
                HandlerLeave(ctx);
                return Ret(ctx, 8);
            }
        }
    }
    // The last in line; its answer is reduced to 0 or 1, and 0 tells the caller that nobody took
    // the command.
    CallThiscall(ctx, 0x869c0, object84_b_route_to_actor_chain, ctx->esi, Read32(ctx->ebp + kCmd), Read32(ctx->ebp + kOut));
    ctx->eax = ctx->eax != 0 ? 1 : 0;
    HandlerLeave(ctx);
    return Ret(ctx, 8);
}

// In the status report, at the rounding of x: ebp the handler's frame with its guard, esi
// the command interface, the string device built, z and y pushed.
GUEST_ENTRY(0x85917, object296_a_exec_command_85917) {
    // Continues the report of row 9 from its middle and ends like a command that was taken, with
    // the same result and the same stack clean-up.
    StatusReportFinish(ctx);
    ctx->eax = 1;
    HandlerLeave(ctx);
    return Ret(ctx, 8);
}

// Inside an instruction among the statistics' array set-up: a jump on stale flags.
GUEST_UNTRANSLATED_ENTRY(0x860cc, object296_a_exec_command_860cc);
// The guard's funclets: nothing reaches them, the host guard serves the routine.
GUEST_UNTRANSLATED_ENTRY(0x869fe, object296_a_exec_command_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x86a1b, object296_a_exec_command_unwind_funclet);
